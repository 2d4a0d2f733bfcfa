// The renderer: owns the GPU device, its immediate context and the swap chain on
// the demo window, loads and hot-reloads the demo shader, and draws it every frame
// as one full-screen triangle, straight into the back buffer or, at a fixed render
// size that differs from the window, into an offscreen texture that a small scale
// shader letterboxes into the window. It also reads back, once per shader load,
// the end time and the start of the final fade that the shader's optional
// `EndTime` entry point computes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/clock.h"
#include "host/files.h"
#include "render/gpu.h"

namespace velk {

// The letterbox viewport of a frame of fixed size inside a window, in 32-bit floats
// and unrounded: the frame scaled uniformly to fit, centred.
struct LetterboxViewport {
    float X, Y, Width, Height;
};
LetterboxViewport ComputeLetterbox(int32_t windowWidth, int32_t windowHeight, int32_t fixedWidth,
                                   int32_t fixedHeight);

// The size drawn for a window's client area: the area's own, or, for an area wider
// or taller than `largest` (the largest texture the GPU makes), the area scaled
// down uniformly to fit, each side rounded and at least 1. Presenting stretches the
// picture over the whole area.
std::pair<int32_t, int32_t> DrawingSize(int32_t width, int32_t height, uint32_t largest);

// How long, in 100 ns units, a file last written at `writeTime` (both times in
// the units of files::LastWriteTimeUtc) may still be being written at `now`: the
// rest of 100 ms after its write time; 0 once that has passed, and for a write
// time more than a second ahead of the clock (a clock that differs, not a save).
int64_t WriteSettlingTicks(int64_t writeTime, int64_t now);

// The time as the shader reload sees it: Seconds, a stopwatch, for how long it holds
// a failed attempt's messages and how long the first load waits for a busy file;
// FileTimeNow, the wall clock in the units of files::LastWriteTimeUtc, for how old a
// file's write time is; Wait for the first load's pauses. Tests step their own.
class ReloadClock : public Clock {
public:
    virtual int64_t FileTimeNow();
    virtual void Wait(uint32_t milliseconds);
};

class Renderer {
public:
    // The scale pass: `Frame` (t0) sampled with `Smooth` (s0) over one
    // viewport-covering triangle.
    static const char* const ScaleShaderSource;

    // Builds the device, swap chain, buffers, samplers and scale shaders on the
    // window's client area and loads the demo shader; raises
    // InvalidOperationException "Could not compile Shaders/demo.hlsl" when the first
    // load leaves no pixel shader. A window of 0 gives a renderer without a swap
    // chain (tools and tests): its back buffer is a texture and nothing is presented.
    // The reload reads the time from `clock` (the system's clocks when none).
    Renderer(gpu::NativeWindow window, int32_t width, int32_t height,
             std::shared_ptr<ReloadClock> clock = nullptr);
    virtual ~Renderer() = default;
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Draws and presents one frame at the window's client size (both at least 1).
    // Does nothing once the renderer has let go of its window.
    void Render(int32_t width, int32_t height, float time);
    // Lets go of the window as it goes: unbinds and releases the view of the back
    // buffer and the swap chain, at once. The device, the context and everything
    // drawn offscreen (a recording's frames, the end time) stay. Again, or without
    // a swap chain, it does nothing.
    void ReleaseWindow();
    // Draws the full-screen triangle with the demo's vertex shader and the given
    // pixel shader into the target at the given size and time.
    void DrawScene(gpu::PixelShader* pixelShader, gpu::RenderTargetView* targetView, int32_t width, int32_t height,
                   float time);
    // End of the show and start of its final fade, in seconds; +infinity when the
    // shader has no usable `EndTime`. Measured on first use after each load.
    float DemoEnd();
    float FinalFadeStart();
    // Releases everything, in order; called once at shutdown.
    virtual void Dispose();

    // Loads the demo shader when its files changed (always on the first call): when
    // anything that a look at either file shows differs from what the last read saw
    // (which file stands at the path, its size, its times; earlier or later), and,
    // while a file's write time is too young to tell a second save in the same tick
    // of the file system's clock, when its bytes differ from those last read. The
    // same bytes saved again load nothing and print nothing. A file in the source
    // tree is read once its write time is 100 ms old, so that a save still being
    // written is never taken for a broken one; a read that saw the file change under
    // it is tried again, and the messages of a failed attempt are written only once
    // both files have stayed as they were read for 100 ms (an editor's save that
    // truncates the file and then writes it is never reported). What cannot be read
    // (missing, a folder, a FIFO or device, a file without permission or longer than
    // 16 MiB) is reported once, as a settings error, and the previous shader stays.
    void ReloadShaders();
    // HLSL to bytecode; the compiler's messages go to standard error and the
    // result is then none. Without a source name the demo shader's path is used.
    static std::optional<std::vector<uint8_t>> Compile(const std::string& source, const std::string& entryPoint,
                                                       const std::string& profile,
                                                       const std::optional<std::string>& sourceName);

    std::shared_ptr<gpu::Device> Device;
    std::shared_ptr<gpu::DeviceContext> Context;
    std::shared_ptr<gpu::SwapChain> SwapChain;
    std::shared_ptr<gpu::Buffer> Constants;
    std::shared_ptr<gpu::SamplerState> SceneSampler;
    std::shared_ptr<gpu::SamplerState> ScaleSampler;
    std::shared_ptr<gpu::VertexShader> ScaleVertexShader;
    std::shared_ptr<gpu::PixelShader> ScalePixelShader;
    std::shared_ptr<gpu::RenderTargetView> BackBufferView;
    std::shared_ptr<gpu::VertexShader> VertexShader;
    std::shared_ptr<gpu::PixelShader> PixelShader;
    std::shared_ptr<gpu::PixelShader> EndTimeShader;
    std::shared_ptr<gpu::Texture2D> OffscreenTexture;
    std::shared_ptr<gpu::RenderTargetView> OffscreenTargetView;
    std::shared_ptr<gpu::ShaderResourceView> OffscreenResourceView;
    // Bound from t0 upwards; owned by the host.
    std::vector<std::shared_ptr<gpu::ShaderResourceView>> TextureViews;
    // Size of the back buffer: the window's client size, capped at what the GPU makes.
    int32_t Width = 0;
    int32_t Height = 0;
    bool PresentFailedReported = false;
    // ReleaseWindow ran: nothing more is drawn for the window.
    bool WindowReleased = false;
    std::optional<std::pair<float, float>> EndTimes;
    std::optional<std::pair<int32_t, int32_t>> FixedSize;

    // The back buffer itself when there is no swap chain (window 0).
    std::shared_ptr<gpu::Texture2D> WindowlessBackBuffer;

private:
    void DrawScaled(int32_t fixedWidth, int32_t fixedHeight);
    void EnsureOffscreen(int32_t width, int32_t height);
    void ReleaseOffscreen();
    std::pair<float, float> MeasureEndTimes();
    void Resize(int32_t width, int32_t height);
    void CreateBackBufferView();
    void WriteConstants(float width, float height, float time);

    std::vector<gpu::ShaderResourceView*> ShaderResourceViews_;  // TextureViews as bound
    uint32_t LargestSize_ = gpu::LargestTextureDimension;      // of the device's textures

    // The shader files as the reload last read them: what stood at their paths, and
    // each one's bytes or why it could not be read.
    struct FileRead {
        std::vector<uint8_t> Bytes;
        std::string Error;  // empty when the file was read
        bool operator==(const FileRead&) const = default;
    };
    struct ShaderFiles {
        std::pair<files::FileState, files::FileState> States;
        FileRead Shader, Settings;
        int64_t ReadAt = 0;     // the file time of the last read that gave these bytes
        double CheckedAt = 0;   // the same read on the reload's stopwatch
    };
    // The messages of a failed load attempt, held until its files have stayed as they
    // were read for a while.
    struct HeldReport {
        std::string Lines;
        double Due = 0;  // on the reload's stopwatch
    };
    enum class ReadResult { Read, Busy, NoFolder };

    // One look at the shader files (reading them and loading them when they changed);
    // 0 when nothing is left to do for now, else the milliseconds until the next look
    // is worth it. `busyIsAnError`: a file that cannot be read yet is reported.
    uint32_t PollShaderFiles(bool busyIsAnError);
    // Reads both files into `into`, each whole or with the reason it cannot be read.
    ReadResult ReadShaderFiles(ShaderFiles& into, bool busyIsAnError);
    // Inserts the settings, compiles and swaps in the new shaders and writes the
    // "Loaded" line; the messages of a failure otherwise, the previous shaders staying.
    std::optional<std::string> SwapShaders(const ShaderFiles& files);
    // Writes the held messages once they are due; the milliseconds left otherwise.
    uint32_t ReleaseReport();

    std::shared_ptr<ReloadClock> Clock_;
    std::optional<ShaderFiles> Files_;
    std::optional<HeldReport> HeldReport_;
    // Compile without writing: the messages are appended to `messages`.
    static std::optional<std::vector<uint8_t>> CompileInto(const std::string& source, const std::string& entryPoint,
                                                           const std::string& profile,
                                                           const std::optional<std::string>& sourceName,
                                                           std::string& messages);
};

}  // namespace velk
