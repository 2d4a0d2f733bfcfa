// The renderer: the letterbox computation, and against the real GPU device (on
// Linux it needs an X display) the end-time read-back, the letterboxed frame and
// the hot reload of a shader in a temporary source tree.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "host/content.h"
#include "host/errors.h"
#include "host/files.h"
#include "render/renderer.h"
#include "captured_output.h"
#include "compiler_messages.h"
#include "stepped_reload_clock.h"
#ifdef _WIN32
#include <windows.h>

#include "windows/wine.h"
#else
#include <SDL.h>

#include "host/loop_rules.h"
#include "window/window.h"

#define VELK_SKIP_UNDER_WINE(reason) ((void)0)
#endif

using namespace velk;
namespace fs = std::filesystem;

TEST(Letterbox, FitsTheFixedSizeUnrounded) {
    struct Case {
        int32_t W, H, Fw, Fh;
        float X, Y, Sw, Sh;
    } cases[] = {
        {1920, 1200, 1920, 1080, 0, 60, 1920, 1080},
        {2560, 1440, 1280, 1024, 380, 0, 1800, 1440},
        {1366, 768, 1920, 1080, (1366 - 1920 * (768.0f / 1080)) * 0.5f, 0, 1920 * (768.0f / 1080), 768},
        {800, 600, 800, 600, 0, 0, 800, 600},
        {1000, 1000, 1600, 900, 0, (1000 - 562.5f) * 0.5f, 1000, 562.5f},
    };
    for (const Case& c : cases) {
        LetterboxViewport v = ComputeLetterbox(c.W, c.H, c.Fw, c.Fh);
        SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H) + " <- " + std::to_string(c.Fw) + "x" +
                     std::to_string(c.Fh));
        EXPECT_FLOAT_EQ(v.X, c.X);
        EXPECT_FLOAT_EQ(v.Y, c.Y);
        EXPECT_FLOAT_EQ(v.Width, c.Sw);
        EXPECT_FLOAT_EQ(v.Height, c.Sh);
    }
    // Nothing is rounded: 1366 x 768 keeps its fraction.
    LetterboxViewport v = ComputeLetterbox(1366, 768, 1920, 1080);
    EXPECT_NEAR(v.Width, 1365.3334f, 1e-3);
    EXPECT_NEAR(v.X, 0.333313f, 1e-3);
    EXPECT_NE(v.X, std::floor(v.X));
}

TEST(DrawingSize, IsTheWindowsUpToTheLargestTextureThenScaledToFit) {
    struct Case {
        int32_t W, H;
        uint32_t Largest;
        int32_t Dw, Dh;
    } cases[] = {
        {1280, 720, 16384, 1280, 720},
        {16384, 50, 16384, 16384, 50},      // at the limit: the window's own
        {1, 1, 16384, 1, 1},
        {16385, 50, 16384, 16384, 50},      // one past it: scaled, the aspect kept
        {50, 16385, 16384, 50, 16384},
        {32768, 1000, 16384, 16384, 500},
        {20000, 20000, 16384, 16384, 16384},
        {100000, 1, 16384, 16384, 1},       // never below one pixel
        {5120, 2880, 4096, 4096, 2304},     // a GPU that makes less
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DrawingSize(c.W, c.H, c.Largest), std::make_pair(c.Dw, c.Dh))
            << c.W << "x" << c.H << " up to " << c.Largest;
    }
}

namespace {

bool NoDevice() {
#ifdef _WIN32
    return false;
#else
    return !std::getenv("DISPLAY");
#endif
}

const char* kShader =
    "cbuffer Globals : register(b0) { float2 iResolution; float iTime; float _pad; };\n"
    "Texture2D T0 : register(t0);\n"
    "SamplerState S : register(s0);\n"
    "//@settings\n"
    "float4 VSMain(uint id : SV_VertexID) : SV_Position\n"
    "{\n"
    "    float2 uv = float2((id << 1) & 2, id & 2);\n"
    "    return float4(2 * uv.x - 1, 1 - 2 * uv.y, 0, 1);\n"
    "}\n"
    "float4 PSMain(float4 pos : SV_Position) : SV_Target { return float4(RED, 0.5, 0.25, 1); }\n";

const char* kEndTime =
    "float4 EndTime() : SV_Target { return float4(END + iTime + iResolution.x - 1, FADE + iResolution.y - 1, 0, 1); }\n";

const char* kSettings = "{ \"Timing\": { \"END\": 61.25, \"FADE\": \"END - 3.1\" }, \"RED\": 1, }\n";

using SteppedClock = velk::test::SteppedReloadClock;

class RendererTree : public ::testing::Test {
protected:
    fs::path Root;

    void SetUp() override {
        if (NoDevice()) GTEST_SKIP() << "no display";
        Root = fs::temp_directory_path() /
               ("velk-renderer-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(Root);
        fs::create_directories(Root / "Shaders");
        Content::InitializeForTest(Root.string(), EmbeddedStore());
        // The base time in the program's units, as the file system keeps it; the
        // reload's clock starts an hour later.
        const fs::path probe = Root / "probe";
        std::ofstream(probe) << "probe";
        fs::last_write_time(probe, Base);
        BaseTicks = files::StateOf(probe.string()).WriteTime;
        fs::remove(probe);
        Clock = std::make_shared<SteppedClock>(BaseTicks + 3600 * kSecond);
    }
    void TearDown() override {
        Content::InitializeForTest(std::nullopt, EmbeddedStore());
        if (!Root.empty()) fs::remove_all(Root);
    }

    fs::path Shader() const { return Root / "Shaders" / "demo.hlsl"; }
    fs::path Settings() const { return Root / "Shaders" / "demo.hlsl.json"; }
    // The shader's path as the compiler's messages name it.
    static std::string ShaderName() { return Content::SourcePath("Shaders/demo.hlsl").value_or(""); }

    // Writes a file and gives it a write time `seconds` after a fixed base an hour
    // before the reload's clock, so that successive edits have distinct, ordered,
    // settled times.
    void Write(const fs::path& path, const std::string& text, int seconds) {
        std::ofstream(path, std::ios::binary) << text;
        SetTime(path, seconds);
    }
    void SetTime(const fs::path& path, int seconds) {
        fs::last_write_time(path, Base + std::chrono::seconds(seconds));
    }
    // Writes a file with a write time in the units of the reload's clock: a save
    // at FileTimeNow() is one made just now.
    void WriteAt(const fs::path& path, const std::string& text, int64_t ticks) {
        std::ofstream(path, std::ios::binary) << text;
        SetTicks(path, ticks);
    }
    void SetTicks(const fs::path& path, int64_t ticks) {
#ifdef _WIN32
        // The library's setter keeps whole seconds here; the file system keeps ticks.
        HANDLE file = CreateFileW(path.wstring().c_str(), FILE_WRITE_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
        const FILETIME time{DWORD(uint64_t(ticks)), DWORD(uint64_t(ticks) >> 32)};
        EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &time)) << GetLastError();
        CloseHandle(file);
#else
        fs::last_write_time(path, Base + std::chrono::duration_cast<fs::file_time_type::duration>(
                                             std::chrono::nanoseconds((ticks - BaseTicks) * 100)));
#endif
    }
    std::unique_ptr<Renderer> Start(int32_t width = 4, int32_t height = 4) {
        return std::make_unique<Renderer>(0, width, height, Clock);
    }
    // Renders frames, 10 ms of the reload's clock apart: a failed load's messages
    // are written once its files have stayed unchanged for 100 ms.
    void RenderFor(Renderer& r, int milliseconds) {
        for (int t = 0; t < milliseconds; t += 10) {
            r.Render(4, 4, 0);
            Clock->Step(10);
        }
        r.Render(4, 4, 0);
    }

    static constexpr int64_t kSecond = 10000000;
    fs::file_time_type Base = fs::file_time_type::clock::now() - std::chrono::hours(1);
    int64_t BaseTicks = 0;
    std::shared_ptr<SteppedClock> Clock;
};

// Captures both streams around a call.
struct Captured {
    std::string Out, Err;
};
template <class F>
Captured Capture(F&& f) {
    velk::test::CapturedOutput capture(velk::test::CapturedOutput::StdoutAndStderr);
    f();
    Captured c;
    c.Out = capture.TakeOut();
    c.Err = capture.TakeErr();
    return c;
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

std::vector<uint8_t> ReadBack(Renderer& r, gpu::Texture2D& texture) {
    gpu::Texture2DDesc desc = texture.GetDesc();
    desc.Usage = gpu::ResourceUsage::Staging;
    desc.BindFlags = gpu::BindNone;
    desc.CpuAccessFlags = gpu::CpuAccessRead;
    auto staging = r.Device->CreateTexture2D(desc);
    r.Context->CopyResource(*staging, texture);
    auto mapped = r.Context->Map(*staging, 0, gpu::MapType::Read);
    std::vector<uint8_t> bytes(size_t(desc.Width) * desc.Height * 4);
    for (uint32_t row = 0; row < desc.Height; ++row)
        std::memcpy(bytes.data() + size_t(row) * desc.Width * 4,
                    static_cast<uint8_t*>(mapped.Data) + size_t(row) * mapped.RowPitch, desc.Width * 4);
    r.Context->Unmap(*staging, 0);
    return bytes;
}

}  // namespace

TEST_F(RendererTree, EndTimesAreReadBackExactlyOncePerLoad) {
    Write(Shader(), std::string(kShader) + kEndTime, 0);
    Write(Settings(), kSettings, 1);
    auto c = Capture([&] {
        Renderer r(0, 8, 8);
        EXPECT_FALSE(r.EndTimes.has_value());
        // Drawn at 1 x 1 and time 0: the settings come back as exact floats.
        EXPECT_EQ(r.DemoEnd(), 61.25f);
        EXPECT_EQ(r.FinalFadeStart(), 61.25f - 3.1f);
        ASSERT_TRUE(r.EndTimes.has_value());
        r.Render(8, 8, 5.0f);
        EXPECT_EQ(r.DemoEnd(), 61.25f);

        // A new load clears the cache; the next read measures the new shader.
        Write(Settings(), "{ \"END\": 7.5, \"FADE\": 2, \"RED\": 1 }", 2);
        r.Render(8, 8, 5.0f);
        EXPECT_FALSE(r.EndTimes.has_value());
        EXPECT_EQ(r.DemoEnd(), 7.5f);
        EXPECT_EQ(r.FinalFadeStart(), 2.0f);
        r.Dispose();
    });
    EXPECT_EQ(Count(c.Out, "] Loaded demo.hlsl\n"), 2u) << c.Out;
    EXPECT_EQ(c.Out.front(), '[');
    EXPECT_EQ(c.Out[3], ':');
    EXPECT_EQ(c.Out[6], ':');
    EXPECT_EQ(c.Err, "");
}

TEST_F(RendererTree, WithoutEndTimeTheShowNeverEnds) {
    Write(Shader(), kShader, 0);
    Write(Settings(), kSettings, 1);
    auto c = Capture([&] {
        Renderer r(0, 4, 4);
        EXPECT_EQ(r.DemoEnd(), std::numeric_limits<float>::infinity());
        EXPECT_EQ(r.FinalFadeStart(), std::numeric_limits<float>::infinity());
        EXPECT_EQ(r.EndTimeShader, nullptr);
        r.Dispose();
    });
    // The missing entry point is reported on each load, then the load succeeds.
    EXPECT_NE(c.Err.find(ShaderName()), std::string::npos) << c.Err;
    EXPECT_NE(c.Err.find("EndTime"), std::string::npos) << c.Err;
    EXPECT_EQ(Count(c.Out, "] Loaded demo.hlsl"), 1u);
}

TEST_F(RendererTree, HotReloadKeepsTheShaderThroughErrors) {
    Write(Shader(), std::string(kShader) + kEndTime, 0);
    Write(Settings(), kSettings, 1);
    std::unique_ptr<Renderer> r;
    auto first = Capture([&] { r = Start(); });
    EXPECT_EQ(Count(first.Out, "] Loaded demo.hlsl\n"), 1u);
    std::weak_ptr<gpu::PixelShader> shader = r->PixelShader;

    // Nothing changed: no file is read, nothing is written.
    auto idle = Capture([&] { r->Render(4, 4, 0); });
    EXPECT_EQ(idle.Out + idle.Err, "");

    // A syntax error in the settings: one line, the shader stays.
    Write(Settings(), "{ \"END\": 61.25, \"RED\": }", 2);
    auto broken = Capture([&] { RenderFor(*r, 300); });
    EXPECT_EQ(broken.Out, "");
    EXPECT_EQ(Count(broken.Err, "\n"), 1u) << broken.Err;
    EXPECT_EQ(broken.Err.rfind("demo.hlsl.json: ", 0), 0u) << broken.Err;
    EXPECT_EQ(r->PixelShader, shader.lock());

    // Fixed: one "Loaded" line.
    Write(Settings(), kSettings, 3);
    auto fixed = Capture([&] { r->Render(4, 4, 0); });
    EXPECT_EQ(Count(fixed.Out, "] Loaded demo.hlsl\n"), 1u);
    EXPECT_EQ(fixed.Err, "");
    EXPECT_TRUE(shader.expired());  // replaced
    shader = r->PixelShader;

    // An error in code both entry points share: reported for each, no "Loaded".
    std::string shared = std::string(kShader).replace(std::string(kShader).find("//@settings\n") + 12, 0,
                                                      "static const float BROKEN = missingName;\n");
    Write(Shader(), shared + kEndTime, 4);
    auto failed = Capture([&] { RenderFor(*r, 300); });
    EXPECT_EQ(failed.Out, "");
    EXPECT_EQ(velk::testing::FaultsAt(failed.Err, ShaderName(), 5, "missingName"), 2u) << failed.Err;
    EXPECT_EQ(Count(failed.Err, "missingName"), 2u) << failed.Err;
    EXPECT_EQ(r->PixelShader, shader.lock());
    EXPECT_EQ(r->DemoEnd(), 61.25f);

    // A file touched (the same bytes, an older time): read again, nothing new to say.
    SetTime(Settings(), 2);
    auto older = Capture([&] { RenderFor(*r, 300); });
    EXPECT_EQ(older.Out + older.Err, "");

    // The settings file deleted: one missing-file line, then waiting.
    Write(Settings(), kSettings, 5);
    Write(Shader(), std::string(kShader) + kEndTime, 4);
    (void)Capture([&] { r->Render(4, 4, 0); });
    fs::remove(Settings());
    auto missing = Capture([&] { RenderFor(*r, 300); });
    EXPECT_EQ(missing.Out, "");
    EXPECT_EQ(Count(missing.Err, "\n"), 1u) << missing.Err;
    EXPECT_EQ(missing.Err.rfind("demo.hlsl.json: ", 0), 0u) << missing.Err;
    r->Dispose();
}

// An editor that truncates a file and writes it in pieces leaves a torn file for a
// moment: the renderer, polled every few milliseconds meanwhile, neither reads it
// nor reports it, and loads the whole save once its write time has settled. The
// files are written just before the renderer starts too: its first load waits.
TEST_F(RendererTree, ASaveWrittenInPiecesIsReadOnlyWhole) {
    const std::string shader = std::string(kShader) + kEndTime;
    WriteAt(Shader(), shader, Clock->FileTime);
    WriteAt(Settings(), kSettings, Clock->FileTime);
    std::unique_ptr<Renderer> r;
    auto first = Capture([&] { r = Start(); });
    EXPECT_EQ(Count(first.Out, "] Loaded demo.hlsl\n"), 1u);
    EXPECT_EQ(first.Err, "");
    EXPECT_EQ(r->DemoEnd(), 61.25f);
    EXPECT_GE(Clock->Elapsed, 0.1);  // it waited for the files to settle

    const std::string settings = "{ \"END\": 7.5, \"FADE\": 2, \"RED\": 1 }\n";
    struct Case {
        const char* What;
        fs::path File;
        std::string Text;
        size_t Split;  // bytes in the first piece
        float End;     // the demo end once loaded
    } cases[] = {
        {"shader emptied, then written", Shader(), shader + "// one\n", 0, 61.25f},
        {"shader in two halves", Shader(), shader + "// two\n", shader.size() / 2, 61.25f},
        {"settings in two halves", Settings(), settings, settings.size() / 2, 7.5f},
    };
    std::vector<std::pair<float, float>> ends;  // the end time read and the one expected
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        auto saved = Capture([&] {
            // Each piece gets the write time of the moment it is written, as the
            // file system would give it.
            std::ofstream file(c.File, std::ios::binary | std::ios::trunc);
            file << c.Text.substr(0, c.Split) << std::flush;
            SetTicks(c.File, Clock->FileTime);
            // Polled as frames would, while the writer pauses for less than the
            // settling time.
            for (int t = 0; t < 90; t += 5) {
                r->Render(4, 4, 0);
                Clock->Step(5);
            }
            file << c.Text.substr(c.Split);
            file.close();
            SetTicks(c.File, Clock->FileTime);
            RenderFor(*r, 300);
        });
        EXPECT_EQ(saved.Err, "");
        EXPECT_EQ(Count(saved.Out, "] Loaded demo.hlsl\n"), 1u) << saved.Out;
        ends.push_back({r->DemoEnd(), c.End});
    }

    // A write time far ahead of the clock is no save in progress: loaded at once.
    Write(Settings(), kSettings, 2 * 3600);
    auto ahead = Capture([&] { r->Render(4, 4, 0); });
    EXPECT_EQ(Count(ahead.Out, "] Loaded demo.hlsl\n"), 1u);
    ends.push_back({r->DemoEnd(), 61.25f});
    r->Dispose();

    // Each load's end time is what its files give.
    VELK_SKIP_UNDER_WINE("Wine's Vulkan renderer may draw a just-released pixel shader's code for the new end-time "
                         "shader, so a reloaded end time can be the previous one");
    for (size_t i = 0; i < ends.size(); ++i) EXPECT_EQ(ends[i].first, ends[i].second) << "load " << i + 1;
}

// An editor's in-place save seen between its truncation and its write: the file is
// empty, its write time may still be the settled one. The failed attempt's message
// waits, the write makes it void, and the save loads without a word on standard
// error; a file that stays empty is reported once.
TEST_F(RendererTree, AFileSeenEmptyMidSaveIsNoError) {
    Write(Shader(), std::string(kShader) + kEndTime, 0);
    Write(Settings(), kSettings, 1);
    std::unique_ptr<Renderer> r;
    (void)Capture([&] { r = Start(); });
    auto saved = Capture([&] {
        Write(Shader(), "", 2);
        r->Render(4, 4, 0);  // reads it empty
        Write(Shader(), std::string(kShader) + kEndTime, 2);  // the same write time
        RenderFor(*r, 300);
    });
    EXPECT_EQ(saved.Err, "");
    EXPECT_EQ(Count(saved.Out, "] Loaded demo.hlsl\n"), 1u) << saved.Out;
    auto empty = Capture([&] {
        Write(Shader(), "", 3);
        RenderFor(*r, 300);
    });
    EXPECT_EQ(empty.Out, "");
    EXPECT_EQ(Count(empty.Err, "\n"), 1u) << empty.Err;
    EXPECT_EQ(empty.Err.rfind("demo.hlsl.json: ", 0), 0u) << empty.Err;
    r->Dispose();
}

// Saves as tools and hands make them, in one running demo: each one that changes
// what either file holds reaches the screen (a "Loaded" line and its picture, or the
// error of a broken one, once), whatever its times say; one that changes nothing
// prints nothing.
TEST_F(RendererTree, EverySaveReachesTheScreen) {
    // Versions of the shader differ in their green, all at the same size; "zz9" is
    // no name, so that version does not compile (a fault both entry points meet).
    auto version = [](const char* green) {
        std::string text = kShader;
        text.replace(text.find("//@settings\n") + 12, 0, std::string("static const float GREEN = ") + green + ";\n");
        text.replace(text.find("0.5, 0.25"), 3, "GREEN");
        return text + kEndTime;
    };
    const fs::path versions = Root / "Versions";
    fs::create_directories(versions);
    auto keep = [&](const char* name, const char* green, int seconds) {
        Write(versions / name, version(green), seconds);
        return versions / name;
    };
    // Older than everything the demo has loaded.
    const fs::path brokenOld = keep("broken", "zz9", -30), goodOld = keep("good", "0.2", -20),
                   otherOld = keep("other", "0.4", -10);
    Write(Shader(), version("0.6"), 0);
    Write(Settings(), kSettings, 1);
    std::unique_ptr<Renderer> r;
    (void)Capture([&] { r = Start(); });
    // As cp -p copies: the bytes written over the file, then the source's time.
    auto copyWithItsTime = [&](const fs::path& from) {
        std::ifstream in(from, std::ios::binary);
        std::ofstream(Shader(), std::ios::binary) << in.rdbuf();
        SetTicks(Shader(), files::StateOf(from.string()).WriteTime);
    };
    // Where no symbolic link can be made (Windows without the right to, Wine), the
    // file is copied with its time instead.
    std::string noLinks;
    auto link = [&](const fs::path& target) {
        fs::remove(Shader());
        std::error_code e;
        fs::create_symlink(target, Shader(), e);
        if (!e) return;
        noLinks = e.message();
        copyWithItsTime(target);
    };
#ifdef _WIN32
    // Wine's Direct3D may go on drawing a released pixel shader's code with the new
    // shader made in its place, so the picture shows only on Windows itself.
    const bool pictures = !velk::test::RunningUnderWine();
#else
    const bool pictures = true;
#endif
    // Two saves in one second at the same size, both given that whole second as a
    // file system with one-second times gives them: the first 0.2 s into it, the
    // second 0.3 s later. What tells them apart is the bytes (on Linux the status-
    // change time too; the end-to-end test of a loop-mounted ext4 with whole-second
    // times shows the bytes alone).
    int64_t second = 0;
    auto saveInOneSecond = [&](const char* green) {
        if (!second) {
            second = (Clock->FileTime / kSecond + 1) * kSecond;
            Clock->Step(uint32_t((second - Clock->FileTime) / 10000) + 200);
        }
        WriteAt(Shader(), version(green), second);
    };

    enum Outcome { Loads, Fails, Missing, Silent };
    struct Save {
        const char* What;
        std::function<void()> Make;
        Outcome Then;
        int Green;  // of the picture after it
        bool Stays = true;  // left as it is for a while before the next save
    } saves[] = {
        {"an older broken file copied over with its time", [&] { copyWithItsTime(brokenOld); }, Fails, 153},
        {"an older good file copied over with its time", [&] { copyWithItsTime(goodOld); }, Loads, 51},
        {"the shader a link to an older broken version", [&] { link(brokenOld); }, Fails, 51},
        {"the link switched to an older good version", [&] { link(otherOld); }, Loads, 102},
        {"the link switched back to a file of its own",
         [&] {
             fs::remove(Shader());
             Write(Shader(), version("0.8"), 2);
         },
         Loads, 204},
        {"the shader deleted", [&] { fs::remove(Shader()); }, Missing, 204},
        {"the shader made again, older", [&] { Write(Shader(), version("0.6"), -5); }, Loads, 153},
        {"the settings dated a day ahead", [&] { SetTime(Settings(), 3600 + 24 * 3600); }, Silent, 153},
        {"then a broken edit of the shader", [&] { WriteAt(Shader(), version("zz9"), Clock->FileTime); }, Fails, 153},
        {"then a good one", [&] { WriteAt(Shader(), version("1.0"), Clock->FileTime); }, Loads, 255},
        {"the same bytes written again", [&] { WriteAt(Shader(), version("1.0"), Clock->FileTime); }, Silent, 255},
        {"a broken save on one-second times", [&] { saveInOneSecond("zz9"); }, Fails, 255, false},
        {"its fix in the same second at the same size", [&] { saveInOneSecond("0.4"); }, Loads, 102},
    };
    for (const Save& save : saves) {
        SCOPED_TRACE(save.What);
        const Captured c = Capture([&] {
            save.Make();
            RenderFor(*r, 300);
        });
        switch (save.Then) {
            case Loads:
                EXPECT_EQ(Count(c.Out, "] Loaded demo.hlsl\n"), 1u) << c.Out;
                EXPECT_EQ(c.Err, "");
                break;
            case Fails:
                EXPECT_EQ(c.Out, "");
                EXPECT_EQ(velk::testing::FaultsAt(c.Err, ShaderName(), 5, "zz9"), 2u) << c.Err;
                break;
            case Missing:
                EXPECT_EQ(c.Out, "");
                EXPECT_EQ(c.Err, "demo.hlsl.json: Could not find file '" + ShaderName() + "'.\n");
                break;
            case Silent:
                EXPECT_EQ(c.Out + c.Err, "");
                break;
        }
        if (pictures) {
            EXPECT_EQ(ReadBack(*r, *r->WindowlessBackBuffer)[1], save.Green);
        }
        // Nothing more comes of it, however long it stays.
        if (!save.Stays) continue;
        const Captured later = Capture([&] { RenderFor(*r, 3000); });
        EXPECT_EQ(later.Out + later.Err, "");
    }
    r->Dispose();
    if (!noLinks.empty()) std::cout << "[ SKIPPED  ] the symbolic links, copied instead: " << noLinks << "\n";
    if (!pictures) std::cout << "[ SKIPPED  ] the pictures: Wine may draw a released shader's code\n";
}

// A new shader that compiles but cannot be made into a shader object (on GL the
// program does not link: a texture register beyond the driver's units) is
// reported, and the previous shaders and end times stay in use.
TEST_F(RendererTree, HotReloadKeepsTheShaderWhenTheNewOneCannotBeMade) {
#ifdef _WIN32
    GTEST_SKIP() << "Direct3D makes every shader that its compiler compiles; Wine makes this one too";
#endif
    Write(Shader(), std::string(kShader) + kEndTime, 0);
    Write(Settings(), kSettings, 1);
    std::unique_ptr<Renderer> r;
    (void)Capture([&] { r = Start(); });
    std::shared_ptr<gpu::VertexShader> vertex = r->VertexShader;
    std::shared_ptr<gpu::PixelShader> pixel = r->PixelShader, endTime = r->EndTimeShader;
    ASSERT_TRUE(vertex && pixel && endTime);
    EXPECT_EQ(r->DemoEnd(), 61.25f);

    std::string unusable = std::string(kShader).replace(
        std::string(kShader).find("return float4(RED"),
        std::string("return float4(RED").size(), "return Far.Sample(S, pos.xy) + float4(RED");
    unusable.replace(unusable.find("//@settings"), 0, "Texture2D Far : register(t200);\n");
    Write(Shader(), unusable + kEndTime, 2);
    auto failed = Capture([&] { RenderFor(*r, 300); });
    EXPECT_EQ(failed.Out, "");
    EXPECT_EQ(failed.Err.rfind("CreatePixelShader failed: ", 0), 0u) << failed.Err;
    EXPECT_EQ(Count(failed.Err, "\n"), 1u) << failed.Err;
    EXPECT_EQ(r->VertexShader, vertex);
    EXPECT_EQ(r->PixelShader, pixel);
    EXPECT_EQ(r->EndTimeShader, endTime);
    EXPECT_EQ(r->DemoEnd(), 61.25f);
    EXPECT_EQ(ReadBack(*r, *r->WindowlessBackBuffer)[2], 255);  // still drawn in the old red
    r->Dispose();
}

#ifdef _WIN32
// An editor that holds the settings file without letting others read it while it
// writes: the reload waits silently and loads the save once the file is let go.
TEST_F(RendererTree, AFileHeldByItsWriterIsLoadedOnceReleased) {
    Write(Shader(), std::string(kShader) + kEndTime, 0);
    Write(Settings(), kSettings, 1);
    std::unique_ptr<Renderer> r;
    (void)Capture([&] { r = Start(); });
    HANDLE editor = CreateFileW(Settings().wstring().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(editor, INVALID_HANDLE_VALUE) << GetLastError();
    const std::string settings = "{ \"END\": 7.5, \"FADE\": 2, \"RED\": 1 }\n";
    DWORD written = 0;
    WriteFile(editor, settings.data(), DWORD(settings.size()), &written, nullptr);
    auto held = Capture([&] { RenderFor(*r, 400); });
    EXPECT_EQ(held.Out + held.Err, "");
    EXPECT_EQ(r->DemoEnd(), 61.25f);
    CloseHandle(editor);
    SetTime(Settings(), 2);
    auto released = Capture([&] { RenderFor(*r, 400); });
    EXPECT_EQ(Count(released.Out, "] Loaded demo.hlsl\n"), 1u) << released.Out;
    EXPECT_EQ(released.Err, "");
    r->Dispose();
}
#endif

TEST_F(RendererTree, MissingShadersFolderFailsTheFirstLoad) {
    fs::remove_all(Root / "Shaders");
    std::string message;
    auto c = Capture([&] {
        try {
            Renderer r(0, 4, 4);
        } catch (const InvalidOperationException& e) {
            message = e.what();
        }
    });
    EXPECT_EQ(message, "Could not compile Shaders/demo.hlsl");
    EXPECT_EQ(c.Out + c.Err, "");
}

TEST_F(RendererTree, FixedSizeIsLetterboxedIntoTheWindow) {
    Write(Shader(), kShader, 0);
    Write(Settings(), kSettings, 1);
    auto c = Capture([&] {
        Renderer r(0, 40, 30);
        r.FixedSize = std::make_pair(40, 30);
        r.Render(40, 30, 0);
        EXPECT_EQ(r.OffscreenTexture, nullptr);  // same size: straight into the back buffer

        r.FixedSize = std::make_pair(20, 10);  // scaled by 2 into (0, 5, 40, 20)
        r.Render(40, 30, 0);
        ASSERT_NE(r.OffscreenTexture, nullptr);
        auto pixels = ReadBack(r, *r.WindowlessBackBuffer);
        auto at = [&](int x, int y) { return pixels.data() + (size_t(y) * 40 + x) * 4; };
        for (int y : {0, 4, 25, 29}) EXPECT_EQ(at(20, y)[2], 0) << "bar row " << y;
        for (int y : {5, 15, 24}) {
            EXPECT_EQ(at(0, y)[2], 255) << "frame row " << y;
            EXPECT_EQ(at(39, y)[0], 64) << "frame row " << y;  // blue 0.25
        }
        // The window grows: the offscreen texture keeps the fixed size.
        auto* offscreen = r.OffscreenTexture.get();
        r.Render(60, 30, 0);
        EXPECT_EQ(r.OffscreenTexture.get(), offscreen);
        EXPECT_EQ(r.Width, 60);
        r.Dispose();
    });
    EXPECT_EQ(Count(c.Out, "Loaded"), 1u);
}

// A window wider or taller than the largest texture (spanning many screens) is
// drawn at the largest size the GPU makes, whole, and the show goes on.
TEST_F(RendererTree, AWindowBeyondTheLargestTextureIsDrawnWithinIt) {
    Write(Shader(), std::string(kShader) + kEndTime, 0);
    Write(Settings(), kSettings, 1);
    auto c = Capture([&] {
        const int32_t largest = static_cast<int32_t>(gpu::LargestTextureDimension);
        Renderer r(0, largest + 1, 4);
        EXPECT_EQ(std::make_pair(r.Width, r.Height), std::make_pair(largest, 4));
        r.Render(largest + 1, 50, 0);
        EXPECT_EQ(std::make_pair(r.Width, r.Height), std::make_pair(largest, 50));
        gpu::Texture2DDesc desc = r.WindowlessBackBuffer->GetDesc();
        EXPECT_EQ(desc.Width, static_cast<uint32_t>(largest));
        EXPECT_EQ(desc.Height, 50u);
        auto pixels = ReadBack(r, *r.WindowlessBackBuffer);
        for (size_t x : {size_t(0), size_t(largest - 1)}) EXPECT_EQ(pixels[(49 * size_t(largest) + x) * 4 + 2], 255) << x;
        // Back within the limit: the window's own size again.
        r.Render(640, 50, 0);
        EXPECT_EQ(std::make_pair(r.Width, r.Height), std::make_pair(640, 50));
        r.Dispose();
    });
    EXPECT_EQ(c.Err, "");
}

namespace {

// A swap chain whose presents return the codes given, in turn.
class ScriptedSwapChain : public gpu::SwapChain {
public:
    explicit ScriptedSwapChain(std::vector<int32_t> codes) : codes_(std::move(codes)) {}
    std::shared_ptr<gpu::Texture2D> GetBuffer(uint32_t) override { return nullptr; }
    void ResizeBuffers(uint32_t, uint32_t, uint32_t, gpu::PixelFormat) override {}
    int32_t Present(uint32_t syncInterval) override {
        EXPECT_EQ(syncInterval, 1u);
        return codes_.at(next_++);
    }

private:
    std::vector<int32_t> codes_;
    size_t next_ = 0;
};

}  // namespace

TEST_F(RendererTree, OnlyTheFirstFailedPresentIsReported) {
    Write(Shader(), std::string(kShader) + kEndTime, 0);
    Write(Settings(), kSettings, 1);
    auto c = Capture([&] {
        Renderer r(0, 4, 4);
        const int32_t removed = static_cast<int32_t>(0x887A0005u);
        // Occluded (a positive status) is no failure; two failures with a success between.
        r.SwapChain = std::make_shared<ScriptedSwapChain>(std::vector<int32_t>{0x087A0001, removed, 0, removed});
        for (int i = 0; i < 4; ++i) r.Render(4, 4, 0);
        EXPECT_TRUE(r.PresentFailedReported);
        r.Dispose();
    });
    EXPECT_EQ(c.Err, "Present failed: -2005270523\n");
}

// Letting go of the window drops the swap chain at once, and later frames neither
// draw nor present (a letterboxed one would need the back buffer that went with
// it); releasing again and the disposal after it do nothing more.
TEST_F(RendererTree, LettingGoOfTheWindowDropsTheSwapChainAtOnce) {
    Write(Shader(), std::string(kShader) + kEndTime, 0);
    Write(Settings(), kSettings, 1);
    auto c = Capture([&] {
        Renderer r(0, 4, 4);
        auto chain = std::make_shared<ScriptedSwapChain>(std::vector<int32_t>{0});
        std::weak_ptr<gpu::SwapChain> watch = chain;
        r.SwapChain = std::move(chain);
        r.Render(4, 4, 0);
        r.ReleaseWindow();
        EXPECT_TRUE(watch.expired());
        EXPECT_EQ(r.BackBufferView, nullptr);
        EXPECT_TRUE(r.WindowReleased);
        r.FixedSize = std::make_pair(2, 2);
        r.Render(4, 4, 1);  // letterboxed, into the back buffer that went
        r.Render(8, 8, 1);  // resized
        EXPECT_EQ(r.DemoEnd(), 61.25f);  // offscreen drawing goes on
        r.ReleaseWindow();
        r.Dispose();
        r.ReleaseWindow();
    });
    EXPECT_EQ(c.Err, "");
}

#ifdef _WIN32
TEST_F(RendererTree, PresentsIntoItsWindowAndFollowsItsSize) {
    Write(Shader(), std::string(kShader) + kEndTime, 0);
    Write(Settings(), kSettings, 1);
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"velk-renderer-test";
    RegisterClassW(&windowClass);
    HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"renderer test", WS_POPUP | WS_VISIBLE, 0, 0, 64,
                                  48, nullptr, nullptr, windowClass.hInstance, nullptr);
    ASSERT_NE(window, nullptr);
    auto c = Capture([&] {
        Renderer r(reinterpret_cast<gpu::NativeWindow>(window), 64, 48);
        ASSERT_NE(r.SwapChain, nullptr);
        r.Render(64, 48, 0);
        EXPECT_EQ(r.DemoEnd(), 61.25f);
        // The window shrinks: the buffers follow, letterboxing a fixed size into them.
        SetWindowPos(window, nullptr, 0, 0, 32, 16, SWP_NOMOVE | SWP_NOZORDER);
        r.FixedSize = std::make_pair(64, 48);
        r.Render(32, 16, 0);
        gpu::Texture2DDesc desc = r.BackBufferView->Resource()->GetDesc();
        EXPECT_EQ(desc.Width, 32u);
        EXPECT_EQ(desc.Height, 16u);
        ASSERT_NE(r.OffscreenTexture, nullptr);
        EXPECT_EQ(r.OffscreenTexture->GetDesc().Width, 64u);
        // Wider than the largest texture (a window across many screens): the buffers
        // stay within it, and presenting stretches them over the window.
        SetWindowPos(window, nullptr, 0, 0, 16385, 16, SWP_NOMOVE | SWP_NOZORDER);
        r.FixedSize.reset();
        r.Render(16385, 16, 0);
        desc = r.BackBufferView->Resource()->GetDesc();
        EXPECT_EQ(desc.Width, 16384u);
        EXPECT_EQ(desc.Height, 16u);
        EXPECT_FALSE(r.PresentFailedReported);
        // The window goes: the swap chain before it, at once; nothing is presented after.
        std::weak_ptr<gpu::SwapChain> chain = r.SwapChain;
        r.ReleaseWindow();
        EXPECT_TRUE(chain.expired());
        EXPECT_TRUE(DestroyWindow(window));
        r.Render(32, 16, 1);
        r.Dispose();
    });
    EXPECT_EQ(c.Err, "");
    EXPECT_EQ(Count(c.Out, "] Loaded demo.hlsl\n"), 1u);
}
#else
// On a real window the GL context leaves the window's surface as the window goes
// (Destroying is called whichever way it goes, see the window's tests), and later
// frames present nothing into it.
TEST_F(RendererTree, TheGlContextLeavesTheWindowAsItGoes) {
    Write(Shader(), std::string(kShader) + kEndTime, 0);
    Write(Settings(), kSettings, 1);
    velk::Window w("renderer test", 64, 48, false);
    auto* native = reinterpret_cast<SDL_Window*>(w.Handle);
    auto c = Capture([&] {
        Renderer r(w.Handle, w.Width, w.Height);
        ReleaseRendererWithWindow(w, r);
        r.Render(64, 48, 0);
        EXPECT_EQ(SDL_GL_GetCurrentWindow(), native);
        w.Destroy();
        EXPECT_EQ(r.SwapChain, nullptr);
        EXPECT_NE(SDL_GL_GetCurrentWindow(), native);
        r.Render(64, 48, 1);
        EXPECT_NE(SDL_GL_GetCurrentWindow(), native);
        r.Dispose();
    });
    EXPECT_EQ(c.Err, "");
}
#endif
