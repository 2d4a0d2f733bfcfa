// A recording that fails half-way: the GPU lost (its read-back answers that the
// device was removed or reset), the writer failing (a full disk), or any other
// error once the recorder exists. The frames handed to the writer become a
// complete file, then the error ends the program with its own line; a completion
// that fails too adds its line, once. The same on both platforms: these tests run
// in the Linux and the Windows test executables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "captured_output.h"
#include "fake_window.h"
#include "host/errors.h"
#include "host/record_loop.h"
#include "media/recorder.h"
#include "media/recorder_timing.h"
#include "recording_failures.h"
#include "render/renderer.h"
#include "shader_tree.h"

using namespace velk;
using velk::testing::FakeWindow;

namespace {

// What one run of the loop left: its standard output and error, and the line of
// the error that ended it ("" when none did).
struct Outcome {
    std::string out, err, error;
};

template <class Run>
Outcome Capture(Run&& run) {
    Outcome o;
    std::ostringstream out;
    velk::test::CapturedOutput capture(velk::test::CapturedOutput::StdoutAndStderr);
    try {
        run(out);
    } catch (...) {
        o.error = process::ErrorLine(std::current_exception());
    }
    o.out = out.str();
    o.err = capture.TakeErr();
    return o;
}

// ---------------------------------------------------------------------------
// The loop with doubles: where the error comes from, and what completing does.

struct Script {
    int64_t failFrame = -1;    // RecordFrame raises at this frame
    int failPreview = -1;      // Render raises at this preview (counted from 0)
    bool failDispose = false;  // Dispose raises
    // CompleteWithoutGpu: 0 succeeds, 1 raises the cause again, 2 raises an error of its own.
    int completion = 0;
};
Script script;
struct Seen {
    int64_t frames = 0;
    int disposals = 0, completions = 0;
} seen;

const std::string kLost = "Map failed: 0x887A0005";

struct LoopRenderer {
    int previews = 0;
    float DemoEnd() { return 10.0f; }
    float FinalFadeStart() const { return 8.0f; }
    void Render(int, int, float) {
        if (previews++ == script.failPreview) ThrowIfFailed(velk::test::kDeviceReset, "ResizeBuffers");
    }
};

struct LoopMusic {
    double FadeStart = 0, FadeEnd = 0;
};

struct LoopRecorder {
    int32_t fps;
    LoopRecorder(LoopRenderer&, LoopMusic*, const std::string&, int32_t, int32_t, int32_t f) : fps(f) {
        seen = Seen{};
    }
    float Seconds() const { return recording::Seconds(seen.frames, fps); }
    void RecordFrame() {
        if (seen.frames == script.failFrame) ThrowIfFailed(velk::test::kDeviceRemoved, "Map");
        ++seen.frames;
    }
    void Dispose() {
        ++seen.disposals;
        if (script.failDispose) ThrowIfFailed(velk::test::kDeviceRemoved, "Map");
    }
    void CompleteWithoutGpu() {
        ++seen.completions;
        if (script.completion == 1) ThrowIfFailed(velk::test::kDeviceRemoved, "Map");
        if (script.completion == 2) ThrowIfFailed(velk::test::kDiskFull, "IMFSinkWriter::Finalize", "completing");
    }
};

}  // namespace

TEST(RecordCompletion, AnErrorCompletesTheFileOnceAndEndsWithItsOwnLine) {
    const std::string lost = "COMException: " + kLost;
    const struct Case {
        const char* name;
        Script script;
        std::string error;  // the line of the error that ends the loop
        int64_t frames;
        int completions;
        bool done;
        std::string err;    // written by the loop itself
    } cases[] = {
        {"no error", {}, "", 20, 0, true, ""},
        {"the GPU lost at a frame", {.failFrame = 13}, lost, 13, 1, false, ""},
        {"the GPU lost at the first frame", {.failFrame = 0}, lost, 0, 1, false, ""},
        {"the GPU reset at a preview", {.failPreview = 1}, "COMException: ResizeBuffers failed: 0x887A0007", 10, 1,
         false, ""},
        {"the GPU lost for the last frame", {.failDispose = true}, lost, 20, 1, true, ""},
        {"completing meets the same loss", {.failFrame = 5, .completion = 1}, lost, 5, 1, false, ""},
        {"completing fails too", {.failFrame = 5, .completion = 2}, lost, 5, 1, false,
         "COMException: IMFSinkWriter::Finalize failed: 0x80070070: completing\n"},
    };
    for (const Case& c : cases) {
        script = c.script;
        FakeWindow window;
        LoopRenderer renderer;
        Outcome o = Capture([&](std::ostream& out) {
            RunRecordLoop<LoopRecorder>(window, renderer, static_cast<LoopMusic*>(nullptr),
                                        CommandLine({"--fps", "10", "--length", "2", "--size", "64x36"}), "out.mp4",
                                        out);
        });
        EXPECT_EQ(o.error.substr(0, c.error.size()), c.error) << c.name << ": " << o.error;
        EXPECT_EQ(o.error.empty(), c.error.empty()) << c.name;
        EXPECT_EQ(seen.frames, c.frames) << c.name;
        EXPECT_EQ(seen.completions, c.completions) << c.name;
        EXPECT_EQ(o.out.find("Done.") != std::string::npos, c.done) << c.name << ": " << o.out;
        EXPECT_EQ(o.err, c.err) << c.name;
        // Dispose is called once the passes are over, and never after an error.
        EXPECT_EQ(seen.disposals, c.done ? 1 : 0) << c.name;
    }
    script = Script{};
}

// ---------------------------------------------------------------------------
// The recorder itself, on the platform's GPU layer with a context that loses the
// GPU and a writer double.

namespace {

bool NoGpu() {
#ifdef _WIN32
    return false;
#else
    return !std::getenv("DISPLAY");
#endif
}

std::shared_ptr<velk::test::FailingWriter> writer;

// The recorder with the writer double of the test instead of the platform's.
struct RecorderOnDouble : Recorder {
    RecorderOnDouble(velk::Renderer& r, velk::Music* m, const std::string& path, int32_t w, int32_t h, int32_t fps)
        : Recorder(r, m, path, w, h, fps,
                   [](const std::string&, const video::Attributes*) -> std::shared_ptr<video::SinkWriter> {
                       return writer;
                   }) {}
};

}  // namespace

// Ten frames at 10 fps, each read back while the next is drawn (the last one by
// Dispose). Whichever read-back finds the GPU gone, or whichever sample the
// writer refuses, the writer is finalised with the frames it took and the loop
// ends with that error; nothing touches the GPU or the writer after it.
TEST(RecordCompletion, TheRecorderCompletesWhatItWroteWhenTheGpuOrTheWriterFails) {
    if (NoGpu()) GTEST_SKIP() << "no display";
    velk::test::ShaderTree tree("velk-record-completion-" +
                                std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    const struct Case {
        const char* name;
        int failRead;        // the read-back that finds the GPU gone (0: none)
        int32_t code;
        int failSample;      // the sample the writer refuses (0: none)
        int32_t finalizeFailure;
        int written;         // video samples in the finalised file
        std::string error;   // the start of the line that ends the loop
        std::string err;     // what the loop writes itself
    } cases[] = {
        {"no failure", 0, 0, 0, 0, 10, "", ""},
        {"device removed", 4, velk::test::kDeviceRemoved, 0, 0, 3, "COMException: Map failed: 0x887A0005", ""},
        {"device reset at the first read-back", 1, velk::test::kDeviceReset, 0, 0, 0,
         "COMException: Map failed: 0x887A0007", ""},
        {"device removed for the last frame", 10, velk::test::kDeviceRemoved, 0, 0, 9,
         "COMException: Map failed: 0x887A0005", ""},
        {"disk full", 0, 0, 6, 0, 5, "COMException: IMFSinkWriter::WriteSample failed: 0x80070070", ""},
        {"disk full, also for completing", 0, 0, 6, velk::test::kDiskFull, 5,
         "COMException: IMFSinkWriter::WriteSample failed: 0x80070070",
         "COMException: IMFSinkWriter::Finalize failed: 0x80070070: completing the file\n"},
    };
    for (const Case& c : cases) {
        writer = std::make_shared<velk::test::FailingWriter>();
        writer->FailSampleAt = c.failSample;
        writer->FinalizeFailure = c.finalizeFailure;
        std::shared_ptr<velk::test::LosingContext> context;
        Outcome o;
        {
            velk::test::CapturedOutput quiet(velk::test::CapturedOutput::StdoutAndStderr);
            Renderer renderer(0, 1, 1);
            quiet.TakeOut();
            quiet.TakeErr();
            context = std::make_shared<velk::test::LosingContext>(renderer.Context, c.failRead, c.code);
            renderer.Context = context;
            FakeWindow window;
            o = Capture([&](std::ostream& out) {
                RunRecordLoop<RecorderOnDouble>(window, renderer, static_cast<velk::Music*>(nullptr),
                                                CommandLine({"--fps", "10", "--length", "1", "--size", "64x36"}),
                                                (tree.Root / "out.mp4").string(), out);
            });
            renderer.Dispose();
        }
        EXPECT_EQ(o.error.substr(0, c.error.size()), c.error) << c.name << ": " << o.error;
        EXPECT_EQ(o.error.empty(), c.error.empty()) << c.name;
        EXPECT_EQ(o.err, c.err) << c.name;
        EXPECT_EQ(writer->Samples(0), c.written) << c.name;
        ASSERT_FALSE(writer->Calls.empty()) << c.name;
        EXPECT_EQ(writer->Calls.back(), "finalize") << c.name;
        EXPECT_EQ(std::count(writer->Calls.begin(), writer->Calls.end(), "finalize"), 1) << c.name;
        // No read-back is asked for once one has failed.
        if (c.failRead) {
            EXPECT_EQ(context->Reads, c.failRead) << c.name;
        }
    }
    writer.reset();
}
