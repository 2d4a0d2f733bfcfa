// Offline recording: the demo drawn frame after frame at a fixed size and rate
// into a video file, with the soundtrack, as fast as that goes.
//
// The options "--size" (width "x" height), "--fps" and "--length" (seconds) are
// read here with the number rules below, which ignore the machine's language
// settings. The demo time of a frame is its number divided by the rate, never a
// clock. The window stays open as a preview of every tenth frame; Escape or
// closing it ends the recording early, and the frames recorded so far are
// finalised into the file. A stop before the first frame leaves the file
// untouched (an earlier file of its name as it was, or none).
//
// The loop is a template over the window, renderer, music and recorder it
// drives, so that it runs unchanged with the real objects and with test doubles.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "host/errors.h"
#include "host/files.h"
#include "host/loop_rules.h"
#include "host/process.h"
#include "host/program.h"
#include "render/gpu.h"

namespace velk {

// An integer: optional white space around an optional "+" or "-" and one or more
// decimal digits. FormatException for any other text, OverflowException beyond
// the 32-bit range.
int32_t ParseInt32(std::string_view text);

// A single-precision number: optional white space around an optional sign and
// decimal digits, with "," group separators ignored after the first digit of the
// integer part, an optional "." fraction and an optional exponent; or "Infinity"
// or "NaN" in any letter case. A value too large becomes infinite. FormatException
// for any other text.
float ParseSingle(std::string_view text);

// The "--size" value split at every "x" (empty parts kept), each part an integer.
// A part's FormatException or OverflowException names the part and the whole value.
std::vector<int32_t> ParseSizeParts(std::string_view text);

// The recording's options as read and checked by ReadRecordOptions.
struct RecordOptions {
    std::string SizeText;         // the "--size" value as typed
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Fps = 0;
    std::optional<float> Length;  // none: the show's end (the renderer knows it)
};

// Reads "--size", "--fps" and "--length", in that order, and checks what they say
// before anything is made for the recording: a width and a height, each from 1 to
// `largestSize` (the largest picture the GPU draws), and a rate of at least one
// frame a second. The first bad value raises, in the user's words: the option or
// the value as typed, and what it takes.
RecordOptions ReadRecordOptions(const CommandLine& commandLine, uint32_t largestSize);

// The shortest text that reads back as the same single-precision value: "60",
// "182.8", "1E+09", "5E-05", "-0", "Infinity", "NaN".
std::string SingleText(float value);

// Decimal text of an integer.
std::string IntegerText(int64_t value);

// The seconds rounded to a whole number, halves away from zero, written in full
// ("-0" never appears); NaN gives "NaN", the infinities "Infinity" and "-Infinity".
std::string RoundedSecondsText(float seconds);

// Completes the recorder's file from the frames already handed to its writer, for
// the error being handled, without the GPU. Should that fail too, its line is
// written now, before the cause's (once, when it is the cause itself again).
template <class RecorderT>
void CompleteAfterError(RecorderT& recorder) {
    const std::string cause = process::ErrorLine(std::current_exception());
    try {
        recorder.CompleteWithoutGpu();
    } catch (...) {
        const std::string failed = process::ErrorLine(std::current_exception());
        if (failed != cause) process::WriteErrorLine(failed);
    }
}

// The record loop as the host runs it, from reading the options to the recorder's
// disposal. `music` may be null. RecorderT is made as
// RecorderT(renderer, music, absolute path, width, height, fps). `largestSize` is
// the largest width or height the renderer's device draws.
template <class RecorderT, class WindowT, class RendererT, class MusicT>
void RunRecordLoop(WindowT& window, RendererT& renderer, MusicT* music, const CommandLine& commandLine,
                   const std::string& recordPath, std::ostream& out,
                   uint32_t largestSize = gpu::LargestTextureDimension) {
    // The options, in the order size, rate, length, each checked.
    const RecordOptions options = ReadRecordOptions(commandLine, largestSize);
    const float length = options.Length ? *options.Length : ShowEnd(renderer.DemoEnd());

    // The fade window, once: a shader reloaded later moves neither it nor the length.
    if (music) HandFadeWindow(renderer, *music);

    std::string path = files::FullPath(recordPath);
    const int32_t width = options.Width, height = options.Height, fps = options.Fps;

    // A stop asked for during the start-up (a signal, Escape, the window closed)
    // waits in the window's events: honoured here, before a recording begins.
    // Keys other than Escape are dropped, as in the passes.
    auto takeEvents = [&window] {
        window.PumpMessages();
        TakeKeys(window);
    };
    takeEvents();
    if (window.Handle == 0) return;

    RecorderT recorder(renderer, music, path, width, height, fps);
    // Should the platform end the process while frames are made (the display
    // connection lost), the frames encoded so far still become a complete file.
    std::optional<process::CompletionOnFatalError> completion;
    completion.emplace([&recorder] { recorder.CompleteWithoutGpu(); });
    try {
        out << "Recording " << SingleText(length) << " s at " << IntegerText(width) << "x" << IntegerText(height)
            << ", " << IntegerText(fps) << " fps to " << path << "\n"
            << std::flush;

        // A progress line after the first frame and then every ten seconds of video. The
        // product is a 32-bit one; a product of 0 (a rate of 0) gives no lines.
        const int32_t progressFrames = static_cast<int32_t>(uint32_t(10) * static_cast<uint32_t>(fps));
        for (int64_t frame = 0; length > recorder.Seconds(); ++frame) {
            if (!window.IsOpen) break;
            takeEvents();
            // A stop that came while the recorder was made ends the recording before
            // its first frame, which leaves the file untouched.
            if (frame == 0 && window.Handle == 0) break;
            // The preview, into a window that still exists (not after Escape).
            if (frame % 10 == 0 && WindowExists(window) && window.Width > 0 && window.Height > 0)
                renderer.Render(window.Width, window.Height, recorder.Seconds());
            recorder.RecordFrame();
            if (progressFrames != 0 && frame % progressFrames == 0)
                out << "  " << RoundedSecondsText(recorder.Seconds()) << " s\n" << std::flush;
        }
        completion.reset();
        out << "Done.\n" << std::flush;
        recorder.Dispose();
    } catch (...) {
        // The GPU lost (a device removed or reset), the writer failing (a full disk)
        // or any other error once the recorder exists: the frames handed to the
        // writer still become a complete file before the error ends the program.
        completion.reset();
        CompleteAfterError(recorder);
        throw;
    }
}

}  // namespace velk
