#include "render/renderer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <tuple>

#include "host/clock.h"
#include "host/content.h"
#include "host/errors.h"
#include "host/files.h"
#include "render/shader_settings.h"

namespace velk {

namespace {

constexpr const char* kShaderAsset = "Shaders/demo.hlsl";
constexpr const char* kSettingsAsset = "Shaders/demo.hlsl.json";

void WriteLine(std::FILE* stream, const std::string& line) {
    std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

std::string Decimal(int64_t value) {
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec;
    return std::string(buffer, end);
}

// "HH:mm:ss" of the local wall-clock time.
std::string LocalTimeOfDay() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

}  // namespace

const char* const Renderer::ScaleShaderSource =
    "Texture2D Frame : register(t0);\n"
    "SamplerState Smooth : register(s0);\n"
    "struct V { float4 pos : SV_Position; float2 uv : TEXCOORD0; };\n"
    "V VS(uint id : SV_VertexID)\n"
    "{\n"
    "    V v;\n"
    "    v.uv = float2((id << 1) & 2, id & 2);\n"
    "    v.pos = float4(v.uv * float2(2, -2) + float2(-1, 1), 0, 1);\n"
    "    return v;\n"
    "}\n"
    "float4 PS(V v) : SV_Target { return Frame.Sample(Smooth, v.uv); }\n";

int64_t WriteSettlingTicks(int64_t writeTime, int64_t now) {
    constexpr int64_t kSettle = 100 * 10000;     // 100 ms in 100 ns units
    constexpr int64_t kAhead = 1000 * 10000;     // 1 s
    const int64_t age = now - writeTime;
    return age >= kSettle || age < -kAhead ? 0 : kSettle - age;
}

LetterboxViewport ComputeLetterbox(int32_t windowWidth, int32_t windowHeight, int32_t fixedWidth,
                                   int32_t fixedHeight) {
    float fw = static_cast<float>(fixedWidth), fh = static_cast<float>(fixedHeight);
    float s = std::min(static_cast<float>(windowWidth) / fw, static_cast<float>(windowHeight) / fh);
    float sw = fw * s, sh = fh * s;
    return {(static_cast<float>(windowWidth) - sw) * 0.5f, (static_cast<float>(windowHeight) - sh) * 0.5f, sw, sh};
}

std::pair<int32_t, int32_t> DrawingSize(int32_t width, int32_t height, uint32_t largest) {
    const int64_t longer = std::max(width, height);
    if (longer <= static_cast<int64_t>(largest)) return {width, height};
    auto scaled = [&](int32_t side) {
        const int64_t s = (int64_t(side) * largest + longer / 2) / longer;
        return static_cast<int32_t>(std::clamp<int64_t>(s, 1, largest));
    };
    return {scaled(width), scaled(height)};
}

Renderer::Renderer(gpu::NativeWindow window, int32_t width, int32_t height, std::shared_ptr<ReloadClock> clock)
    : Clock_(clock ? std::move(clock) : std::make_shared<ReloadClock>()) {
    // The device and its immediate context; the host hands over the textures later.
    Device = gpu::CreateDevice();
    Context = Device->ImmediateContext();
    // A window larger than the largest texture (one spanning many screens) is drawn
    // at a size the GPU makes and stretched over it when presented.
    LargestSize_ = Device->MaxTextureDimension();
    std::tie(width, height) = DrawingSize(width, height, LargestSize_);
    // The swap chain on the window (Alt+Enter toggles nothing); a renderer without a
    // window (tests, tools) draws offscreen only.
    if (window != 0)
        SwapChain = gpu::CreateSwapChainForWindow(*Device, window, static_cast<uint32_t>(width),
                                                  static_cast<uint32_t>(height));
    // The 16-byte constant buffer: target size and time, written before each draw.
    Constants = Device->CreateConstantBuffer(16);
    // Samplers: 16x anisotropic for the scene, trilinear for the letterbox scaling.
    gpu::SamplerDesc scene;
    scene.Filter = gpu::FilterMode::Anisotropic;
    scene.MaxAnisotropy = 16;
    SceneSampler = Device->CreateSamplerState(scene);
    gpu::SamplerDesc scale;
    scale.Filter = gpu::FilterMode::MinMagMipLinear;
    scale.MaxAnisotropy = 1;
    ScaleSampler = Device->CreateSamplerState(scale);
    // The scale shaders, which letterbox a fixed-size frame into the window.
    auto scaleVs = Compile(ScaleShaderSource, "VS", "vs_5_0", std::string("scale"));
    auto scalePs = Compile(ScaleShaderSource, "PS", "ps_5_0", std::string("scale"));
    if (!scaleVs || !scalePs) throw InvalidOperationException("Could not compile the scale shader");
    ScaleVertexShader = Device->CreateVertexShader(*scaleVs);
    ScalePixelShader = Device->CreatePixelShader(*scalePs);
    // The view on the back buffer, at the window's client size.
    Width = width;
    Height = height;
    CreateBackBufferView();
    // The first load of the demo shader: without a pixel shader there is no show.
    ReloadShaders();
    if (!PixelShader) throw InvalidOperationException("Could not compile Shaders/demo.hlsl");
}

void Renderer::Render(int32_t width, int32_t height, float time) {
    if (WindowReleased) return;
    std::tie(width, height) = DrawingSize(width, height, LargestSize_);
    if (width != Width || height != Height) Resize(width, height);
    ReloadShaders();
    if (FixedSize && (FixedSize->first != Width || FixedSize->second != Height)) {
        EnsureOffscreen(FixedSize->first, FixedSize->second);
        DrawScene(PixelShader.get(), OffscreenTargetView.get(), FixedSize->first, FixedSize->second, time);
        DrawScaled(FixedSize->first, FixedSize->second);
    } else {
        DrawScene(PixelShader.get(), BackBufferView.get(), Width, Height, time);
    }
    if (!SwapChain) return;
    int32_t result = SwapChain->Present(1);
    if (result < 0 && !PresentFailedReported) {
        PresentFailedReported = true;
        WriteLine(stderr, "Present failed: " + Decimal(result));
    }
}

void Renderer::WriteConstants(float width, float height, float time) {
    gpu::MappedSubresource mapped = Context->Map(*Constants, gpu::MapType::WriteDiscard);
    const float values[4] = {width, height, time, 0.0f};
    std::memcpy(mapped.Data, values, sizeof values);
    Context->Unmap(*Constants);
}

void Renderer::DrawScene(gpu::PixelShader* pixelShader, gpu::RenderTargetView* targetView, int32_t width,
                         int32_t height, float time) {
    WriteConstants(static_cast<float>(width), static_cast<float>(height), time);
    Context->OMSetRenderTargets(targetView);
    Context->RSSetViewport(0, 0, static_cast<float>(width), static_cast<float>(height), 0, 1);
    Context->IASetPrimitiveTopologyTriangleList();
    Context->VSSetShader(VertexShader.get());
    Context->PSSetShader(pixelShader);
    Context->PSSetConstantBuffer(0, Constants.get());
    if (!TextureViews.empty()) {
        ShaderResourceViews_.clear();
        for (const auto& view : TextureViews) ShaderResourceViews_.push_back(view.get());
        Context->PSSetShaderResources(0, ShaderResourceViews_);
    }
    Context->PSSetSampler(0, SceneSampler.get());
    Context->Draw(3, 0);
}

void Renderer::DrawScaled(int32_t fixedWidth, int32_t fixedHeight) {
    LetterboxViewport v = ComputeLetterbox(Width, Height, fixedWidth, fixedHeight);
    Context->OMSetRenderTargets(BackBufferView.get());
    const float black[4] = {0, 0, 0, 1};
    Context->ClearRenderTargetView(*BackBufferView, black);
    Context->RSSetViewport(v.X, v.Y, v.Width, v.Height, 0, 1);
    Context->VSSetShader(ScaleVertexShader.get());
    Context->PSSetShader(ScalePixelShader.get());
    gpu::ShaderResourceView* frame[1] = {OffscreenResourceView.get()};
    Context->PSSetShaderResources(0, frame);
    Context->PSSetSampler(0, ScaleSampler.get());
    Context->Draw(3, 0);
    gpu::ShaderResourceView* none[1] = {nullptr};
    Context->PSSetShaderResources(0, none);
}

void Renderer::EnsureOffscreen(int32_t width, int32_t height) {
    if (OffscreenTexture) {
        gpu::Texture2DDesc desc = OffscreenTexture->GetDesc();
        if (desc.Width == static_cast<uint32_t>(width) && desc.Height == static_cast<uint32_t>(height)) return;
    }
    ReleaseOffscreen();
    gpu::Texture2DDesc desc;
    desc.Width = static_cast<uint32_t>(width);
    desc.Height = static_cast<uint32_t>(height);
    desc.MipLevels = 1;
    desc.Format = gpu::PixelFormat::B8G8R8A8_UNORM;
    desc.Usage = gpu::ResourceUsage::Default;
    desc.BindFlags = gpu::BindRenderTarget | gpu::BindShaderResource;
    OffscreenTexture = Device->CreateTexture2D(desc);
    OffscreenTargetView = Device->CreateRenderTargetView(OffscreenTexture);
    OffscreenResourceView = Device->CreateShaderResourceView(OffscreenTexture);
}

void Renderer::ReleaseOffscreen() {
    OffscreenResourceView.reset();
    OffscreenTargetView.reset();
    OffscreenTexture.reset();
}

float Renderer::DemoEnd() {
    if (!EndTimes) EndTimes = MeasureEndTimes();
    return EndTimes->first;
}

float Renderer::FinalFadeStart() {
    if (!EndTimes) EndTimes = MeasureEndTimes();
    return EndTimes->second;
}

std::pair<float, float> Renderer::MeasureEndTimes() {
    constexpr float inf = std::numeric_limits<float>::infinity();
    if (!EndTimeShader) return {inf, inf};
    gpu::Texture2DDesc desc;
    desc.Width = 1;
    desc.Height = 1;
    desc.MipLevels = 1;
    desc.Format = gpu::PixelFormat::R32G32_FLOAT;
    desc.Usage = gpu::ResourceUsage::Default;
    desc.BindFlags = gpu::BindRenderTarget;
    auto target = Device->CreateTexture2D(desc);
    auto view = Device->CreateRenderTargetView(target);
    gpu::Texture2DDesc stagingDesc = desc;
    stagingDesc.Usage = gpu::ResourceUsage::Staging;
    stagingDesc.BindFlags = gpu::BindNone;
    stagingDesc.CpuAccessFlags = gpu::CpuAccessRead;
    auto staging = Device->CreateTexture2D(stagingDesc);

    DrawScene(EndTimeShader.get(), view.get(), 1, 1, 0.0f);
    Context->CopyResource(*staging, *target);
    gpu::MappedSubresource mapped = Context->Map(*staging, 0, gpu::MapType::Read);
    float values[2];
    std::memcpy(values, mapped.Data, sizeof values);
    Context->Unmap(*staging, 0);

    staging.reset();
    view.reset();
    target.reset();
    return {values[0], values[1]};
}

void Renderer::Resize(int32_t width, int32_t height) {
    Width = width;
    Height = height;
    Context->OMSetRenderTargets(nullptr);
    BackBufferView.reset();
    if (SwapChain)
        SwapChain->ResizeBuffers(2, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                 gpu::PixelFormat::B8G8R8A8_UNORM);
    CreateBackBufferView();
}

void Renderer::CreateBackBufferView() {
    std::shared_ptr<gpu::Texture2D> buffer;
    if (SwapChain) {
        buffer = SwapChain->GetBuffer(0);
    } else {
        gpu::Texture2DDesc desc;
        desc.Width = static_cast<uint32_t>(Width);
        desc.Height = static_cast<uint32_t>(Height);
        desc.BindFlags = gpu::BindRenderTarget | gpu::BindShaderResource;
        WindowlessBackBuffer.reset();
        WindowlessBackBuffer = Device->CreateTexture2D(desc);
        buffer = WindowlessBackBuffer;
    }
    BackBufferView = Device->CreateRenderTargetView(buffer);
}

void Renderer::ReleaseWindow() {
    if (!SwapChain) return;
    WindowReleased = true;
    // No view of its buffers may stay bound or alive, or the swap chain would
    // outlive the last reference dropped here.
    Context->OMSetRenderTargets(nullptr);
    BackBufferView.reset();
    SwapChain.reset();
}

void Renderer::Dispose() {
    if (Context) Context->ClearState();
    VertexShader.reset();
    PixelShader.reset();
    EndTimeShader.reset();
    ScaleVertexShader.reset();
    ScalePixelShader.reset();
    ReleaseOffscreen();
    BackBufferView.reset();
    WindowlessBackBuffer.reset();
    SceneSampler.reset();
    ScaleSampler.reset();
    Constants.reset();
    SwapChain.reset();
    Context.reset();
    Device.reset();
}

int64_t ReloadClock::FileTimeNow() { return files::CurrentTimeUtc(); }

void ReloadClock::Wait(uint32_t milliseconds) { platform::Sleep(milliseconds); }

namespace {

// A shader file or settings file longer than this is refused, naming its size.
constexpr uint64_t kMaxFileBytes = 16u << 20;
// How long the files of a failed attempt must stay as they were read before its
// messages are written, and how often files too young to trust are read again.
constexpr double kHoldSeconds = 0.1;
// How long the first load waits for a file that another program holds.
constexpr double kFirstLoadPatience = 2.0;
// The coarsest write times met (FAT keeps two seconds; one second on ext4 with small
// inodes, HFS+ and some network mounts), with room for the kernel's coarse clock:
// a file whose write time is nearer than this to the time it was read may have been
// written again since without its time or size moving.
constexpr int64_t kTrustedAge = 2100 * 10000;

uint32_t Milliseconds(double seconds) { return static_cast<uint32_t>(std::max(1.0, std::ceil(seconds * 1000))); }

bool TooYoungToTrust(const files::FileState& state, int64_t readAt) {
    const int64_t age = readAt - state.WriteTime;
    return state.Exists && age < kTrustedAge && age > -kTrustedAge;
}

}  // namespace

void Renderer::ReloadShaders() {
    // The first load (from the constructor) must end in a shader or in its error: it
    // waits where a later one leaves the files to a later frame.
    const bool firstLoad = !PixelShader;
    const double patience = Clock_->Seconds() + kFirstLoadPatience;
    for (;;) {
        const uint32_t wait = PollShaderFiles(firstLoad && Clock_->Seconds() >= patience);
        if (wait == 0 || !firstLoad) return;
        Clock_->Wait(wait);
    }
}

uint32_t Renderer::PollShaderFiles(bool busyIsAnError) {
    // Outside the source tree the files are the embedded copies: their state is the
    // default one, the same on every call.
    const auto shaderPath = Content::SourcePath(kShaderAsset);
    const auto settingsPath = Content::SourcePath(kSettingsAsset);
    const bool inTree = shaderPath && settingsPath;
    using States = std::pair<files::FileState, files::FileState>;
    auto currentStates = [&]() -> States {
        if (!inTree) return {};
        return {files::StateOf(*shaderPath), files::StateOf(*settingsPath)};
    };
    const States states = currentStates();
    const double now = Clock_->Seconds();
    if (Files_ && Files_->States == states) {
        // The files as they were read, unless a write time was too young to tell a
        // second save within the same tick of the file system's clock: until it is old
        // enough, the files are read again now and then and their bytes compared.
        const bool young = TooYoungToTrust(states.first, Files_->ReadAt) ||
                           TooYoungToTrust(states.second, Files_->ReadAt);
        if (!young || now < Files_->CheckedAt + kHoldSeconds) return ReleaseReport();
    }
    // A file written moments ago may still be being written (an editor that
    // truncates it and writes it in pieces): like a file held by its writer, it is
    // tried again later.
    const int64_t fileNow = Clock_->FileTimeNow();
    if (inTree) {
        const int64_t left = std::max(WriteSettlingTicks(states.first.WriteTime, fileNow),
                                      WriteSettlingTicks(states.second.WriteTime, fileNow));
        if (left > 0) return Milliseconds(static_cast<double>(left) / 1e7);
    }

    ShaderFiles read;
    read.States = states;
    read.ReadAt = fileNow;
    read.CheckedAt = now;
    switch (ReadShaderFiles(read, busyIsAnError)) {
        case ReadResult::Read: break;
        case ReadResult::Busy: return 10;
        case ReadResult::NoFolder: return 0;  // tried again on the next frame
    }
    // A file replaced while it was read: the bytes may be of either version.
    if (currentStates() != states) return 1;

    if (Files_ && read.Shader == Files_->Shader && read.Settings == Files_->Settings) {
        // The same bytes again (a file touched, copied over with the same contents, or
        // seen again while its time was young): nothing new to load or to report. A
        // report still held waits until the files have stayed as they are now.
        if (HeldReport_ && Files_->States != states) HeldReport_->Due = now + kHoldSeconds;
        Files_ = std::move(read);
        return ReleaseReport();
    }
    Files_ = std::move(read);
    HeldReport_.reset();
    if (auto failure = SwapShaders(*Files_)) {
        while (!failure->empty() && (failure->back() == '\n' || failure->back() == ' ')) failure->pop_back();
        HeldReport_ = HeldReport{std::move(*failure), now + kHoldSeconds};
        return ReleaseReport();
    }
    return 0;
}

Renderer::ReadResult Renderer::ReadShaderFiles(ShaderFiles& into, bool busyIsAnError) {
    auto readOne = [&](const char* asset, FileRead& file) {
        try {
            file.Bytes = Content::Read(asset, kMaxFileBytes);
        } catch (const DirectoryNotFoundException&) {
            return ReadResult::NoFolder;
        } catch (const FileInUseException& e) {
            // Held by its writer, or written while it was read.
            if (!busyIsAnError) return ReadResult::Busy;
            file.Error = e.what();
        } catch (const IOException& e) {
            file.Error = e.what();  // missing, not a file, too long, or a read error
        } catch (const UnauthorizedAccessException& e) {
            file.Error = e.what();  // a folder, or no permission to read
        }
        return ReadResult::Read;
    };
    const ReadResult shader = readOne(kShaderAsset, into.Shader);
    if (shader != ReadResult::Read) return shader;
    return readOne(kSettingsAsset, into.Settings);
}

std::optional<std::string> Renderer::SwapShaders(const ShaderFiles& files) {
    std::string source;
    try {
        if (!files.Shader.Error.empty()) return "demo.hlsl.json: " + files.Shader.Error;
        if (!files.Settings.Error.empty()) return "demo.hlsl.json: " + files.Settings.Error;
        source = ShaderSettings::Apply(Content::DecodeText(files.Shader.Bytes),
                                       Content::DecodeText(files.Settings.Bytes));
    } catch (const JsonException& e) {
        return "demo.hlsl.json: " + std::string(e.what());
    } catch (const InvalidDataException& e) {
        return "demo.hlsl.json: " + std::string(e.what());
    }
    // Both entry points, always, so that each one's messages are seen.
    std::string messages;
    auto vertexCode = CompileInto(source, "VSMain", "vs_5_0", std::nullopt, messages);
    auto pixelCode = CompileInto(source, "PSMain", "ps_5_0", std::nullopt, messages);
    if (!vertexCode || !pixelCode) return messages;
    // The optional end-time entry point.
    auto endTimeCode = CompileInto(source, "EndTime", "ps_5_0", std::nullopt, messages);
    // Make the new shaders, then swap. Making one can fail too (on GL it links the
    // program): the failure is reported like a compile error and the previous
    // shaders stay in use.
    std::shared_ptr<gpu::VertexShader> vertexShader;
    std::shared_ptr<gpu::PixelShader> pixelShader, endTimeShader;
    try {
        vertexShader = Device->CreateVertexShader(*vertexCode);
        pixelShader = Device->CreatePixelShader(*pixelCode);
        if (endTimeCode) endTimeShader = Device->CreatePixelShader(*endTimeCode);
    } catch (const ComException& e) {
        return std::string(e.what());
    }
    if (!messages.empty()) std::fwrite(messages.data(), 1, messages.size(), stderr);
    std::fflush(stderr);
    VertexShader = std::move(vertexShader);
    PixelShader = std::move(pixelShader);
    EndTimeShader = std::move(endTimeShader);
    // The new shader's end times are measured again on their next use; report the load.
    EndTimes.reset();
    std::string asset = kShaderAsset;
    WriteLine(stdout, "[" + LocalTimeOfDay() + "] Loaded " + asset.substr(asset.rfind('/') + 1));
    return std::nullopt;
}

uint32_t Renderer::ReleaseReport() {
    if (!HeldReport_) return 0;
    const double left = HeldReport_->Due - Clock_->Seconds();
    if (left > 0) return Milliseconds(left);
    WriteLine(stderr, HeldReport_->Lines);
    HeldReport_.reset();
    return 0;
}

std::optional<std::vector<uint8_t>> Renderer::Compile(const std::string& source, const std::string& entryPoint,
                                                      const std::string& profile,
                                                      const std::optional<std::string>& sourceName) {
    std::string messages;
    auto code = CompileInto(source, entryPoint, profile, sourceName, messages);
    if (!messages.empty()) {
        std::fwrite(messages.data(), 1, messages.size(), stderr);
        std::fflush(stderr);
    }
    return code;
}

std::optional<std::vector<uint8_t>> Renderer::CompileInto(const std::string& source, const std::string& entryPoint,
                                                          const std::string& profile,
                                                          const std::optional<std::string>& sourceName,
                                                          std::string& messages) {
    std::string name;
    if (sourceName) {
        name = *sourceName;
    } else {
        auto path = Content::SourcePath(kShaderAsset);
        name = path ? *path : std::string(kShaderAsset);
    }
    gpu::CompileResult result = gpu::Compile(source, name, entryPoint, profile);
    if (result.Result >= 0 && !result.Code.empty()) return std::move(result.Code);
    if (result.Errors && !result.Errors->empty())
        messages += *result.Errors + "\n";
    else
        messages += entryPoint + ": compile failed (" + Decimal(result.Result) + ")\n";
    return std::nullopt;
}

}  // namespace velk
