// Doubles for a recording that fails half-way: a device context whose read-back
// of a staging texture reports the GPU lost from a given read on, and a sink
// writer that notes what it is given and can fail a sample or its completion.
// Both run on either platform's GPU and video layers.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "host/errors.h"
#include "media/video_writer.h"
#include "render/gpu.h"

namespace velk::test {

// Results of the platform for a lost GPU: what Map answers once the device has
// been removed (a driver update, a GPU taken away) or reset.
constexpr int32_t kDeviceRemoved = static_cast<int32_t>(0x887A0005u);  // DXGI_ERROR_DEVICE_REMOVED
constexpr int32_t kDeviceReset = static_cast<int32_t>(0x887A0007u);    // DXGI_ERROR_DEVICE_RESET
// What writing to a full disk answers (HRESULT_FROM_WIN32(ERROR_DISK_FULL)).
constexpr int32_t kDiskFull = static_cast<int32_t>(0x80070070u);

// Passes every call to the real context, except that reading a texture back
// fails with `Code` from the `FailAt`-th such read on (counted from 1; 0: never),
// as the platform's Map does once the GPU is gone.
class LosingContext final : public gpu::DeviceContext {
public:
    LosingContext(std::shared_ptr<gpu::DeviceContext> inner, int failAt, int32_t code)
        : inner_(std::move(inner)), failAt_(failAt), code_(code) {}
    int Reads = 0;  // reads of textures asked for, the failed ones included

    gpu::MappedSubresource Map(gpu::Buffer& b, gpu::MapType t) override { return inner_->Map(b, t); }
    void Unmap(gpu::Buffer& b) override { inner_->Unmap(b); }
    gpu::MappedSubresource Map(gpu::Texture2D& texture, uint32_t subresource, gpu::MapType type) override {
        ++Reads;
        if (failAt_ > 0 && Reads >= failAt_) ThrowIfFailed(code_, "Map");
        return inner_->Map(texture, subresource, type);
    }
    void Unmap(gpu::Texture2D& texture, uint32_t subresource) override { inner_->Unmap(texture, subresource); }
    void OMSetRenderTargets(gpu::RenderTargetView* target) override { inner_->OMSetRenderTargets(target); }
    void RSSetViewport(float x, float y, float w, float h, float minDepth, float maxDepth) override {
        inner_->RSSetViewport(x, y, w, h, minDepth, maxDepth);
    }
    void IASetPrimitiveTopologyTriangleList() override { inner_->IASetPrimitiveTopologyTriangleList(); }
    void VSSetShader(gpu::VertexShader* shader) override { inner_->VSSetShader(shader); }
    void PSSetShader(gpu::PixelShader* shader) override { inner_->PSSetShader(shader); }
    void PSSetConstantBuffer(uint32_t slot, gpu::Buffer* buffer) override { inner_->PSSetConstantBuffer(slot, buffer); }
    void PSSetShaderResources(uint32_t startSlot, std::span<gpu::ShaderResourceView* const> views) override {
        inner_->PSSetShaderResources(startSlot, views);
    }
    void PSSetSampler(uint32_t slot, gpu::SamplerState* sampler) override { inner_->PSSetSampler(slot, sampler); }
    void Draw(uint32_t count, uint32_t start) override { inner_->Draw(count, start); }
    void ClearRenderTargetView(gpu::RenderTargetView& target, const float rgba[4]) override {
        inner_->ClearRenderTargetView(target, rgba);
    }
    void ClearState() override { inner_->ClearState(); }
    void CopyResource(gpu::Texture2D& destination, gpu::Texture2D& source) override {
        inner_->CopyResource(destination, source);
    }
    void CopySubresourceRegion(gpu::Texture2D& destination, uint32_t destinationSubresource, uint32_t x, uint32_t y,
                               gpu::Texture2D& source, uint32_t sourceSubresource) override {
        inner_->CopySubresourceRegion(destination, destinationSubresource, x, y, source, sourceSubresource);
    }
    void UpdateSubresource(gpu::Texture2D& destination, uint32_t subresource, const void* data,
                           uint32_t rowPitch) override {
        inner_->UpdateSubresource(destination, subresource, data, rowPitch);
    }
    void GenerateMips(gpu::ShaderResourceView& view) override { inner_->GenerateMips(view); }

private:
    std::shared_ptr<gpu::DeviceContext> inner_;
    int failAt_;
    int32_t code_;
};

// A writer that keeps nothing but a note of each call. WriteSample fails with
// `SampleFailure` from the `FailSampleAt`-th sample on (counted from 1; 0: never);
// Finalize fails with `FinalizeFailure` when that is set (negative).
class FailingWriter final : public video::SinkWriter {
public:
    std::vector<std::string> Calls;  // "add", "input", "begin", "sample <stream>", "tick <stream>", "finalize"
    int FailSampleAt = 0;
    int32_t SampleFailure = kDiskFull;
    int32_t FinalizeFailure = 0;

    uint32_t AddStream(const video::MediaType&) override {
        Calls.push_back("add");
        return streams_++;
    }
    void SetInputMediaType(uint32_t, const video::MediaType&) override { Calls.push_back("input"); }
    void BeginWriting() override { Calls.push_back("begin"); }
    void WriteSample(uint32_t stream, video::Sample&) override {
        ++samples_;
        if (FailSampleAt > 0 && samples_ >= FailSampleAt)
            ThrowIfFailed(SampleFailure, "IMFSinkWriter::WriteSample", "writing to the file");
        Calls.push_back("sample " + std::to_string(stream));
    }
    void SendStreamTick(uint32_t stream, int64_t) override { Calls.push_back("tick " + std::to_string(stream)); }
    void Finalize() override {
        Calls.push_back("finalize");
        ThrowIfFailed(FinalizeFailure, "IMFSinkWriter::Finalize", "completing the file");
    }
    // The samples of a stream that were taken.
    int Samples(uint32_t stream) const {
        int n = 0;
        for (const std::string& c : Calls) n += c == "sample " + std::to_string(stream);
        return n;
    }

private:
    uint32_t streams_ = 0;
    int samples_ = 0;
};

}  // namespace velk::test
