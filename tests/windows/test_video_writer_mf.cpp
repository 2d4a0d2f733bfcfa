// The video writer on the Media Foundation sink writer. Wine cannot write a file
// through it, so the tests of written files run on Windows only; the buffers and
// samples, and a recorder that cannot be made, run under Wine as well.
#include <windows.h>
#include <mfapi.h>
#include <mfidl.h>
#include <mfreadwrite.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "host/content.h"
#include "host/embedded_store.h"
#include "host/errors.h"
#include "host/files.h"
#include "media/mf_guids_windows.h"
#include "media/recorder.h"
#include "media/video_writer.h"
#include "media/video_writer_mf_windows.h"
#include "render/renderer.h"
#include "host/record_loop.h"
#include "unit/captured_output.h"
#include "unit/fake_window.h"
#include "unit/recording_failures.h"
#include "unit/shader_tree.h"
#include "unit/video_writer_fixtures.h"
#include "media_foundation.h"
#include "wine.h"

using Microsoft::WRL::ComPtr;
using velk::MfGuids;
using namespace velk::video;
using namespace velk::video::test;

namespace {

// Wine cannot write a file through the sink writer: Wine 8 has no MPEG-4 sink
// (MFCreateSinkWriterFromURL fails with E_INVALIDARG for .mp4) and no H.264
// encoder; Wine 10's SetInputMediaType fails with E_NOTIMPL.
constexpr const char* kNoSinkWriterUnderWine =
    "the sink writer's SetInputMediaType returns E_NOTIMPL (no H.264 encoder): Wine cannot write the file";

std::filesystem::path ClipPath(const char* name) {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "velk-video-writer";
    std::filesystem::create_directories(dir);
    return dir / name;
}

std::string Utf8(const std::filesystem::path& path) {
    std::u8string utf8 = path.u8string();
    return std::string(utf8.begin(), utf8.end());
}

// A writer on `path` with an H.264 stream (index 0) and, with a rate, an AAC stream
// (index 1), writing.
std::shared_ptr<SinkWriter> BeginClip(const std::filesystem::path& path, uint32_t w, uint32_t h, uint32_t fps,
                                      uint32_t rate, uint32_t channels) {
    auto attributes = CreateAttributes(1);
    attributes->SetUINT32(Attribute::EnableHardwareTransforms, 1);
    auto writer = CreateSinkWriterFromURL(Utf8(path), attributes.get());
    uint32_t video = writer->AddStream(*VideoOut(w, h, fps));
    writer->SetInputMediaType(video, *VideoIn(w, h, fps));
    if (rate) {
        uint32_t audio = writer->AddStream(*AudioType(true, rate, channels));
        writer->SetInputMediaType(audio, *AudioType(false, rate, channels));
    }
    writer->BeginWriting();
    return writer;
}

// The video samples of the file, counted by the source reader.
int VideoSamples(const std::filesystem::path& path) {
    ComPtr<IMFSourceReader> reader;
    if (FAILED(MFCreateSourceReaderFromURL(path.c_str(), nullptr, &reader))) return -1;
    const DWORD videoStream = static_cast<DWORD>(MF_SOURCE_READER_FIRST_VIDEO_STREAM);
    reader->SetStreamSelection(static_cast<DWORD>(MF_SOURCE_READER_ALL_STREAMS), FALSE);
    reader->SetStreamSelection(videoStream, TRUE);
    int samples = 0;
    for (;;) {
        DWORD flags = 0;
        ComPtr<IMFSample> sample;
        if (FAILED(reader->ReadSample(videoStream, 0, nullptr, &flags, nullptr, &sample))) return -1;
        if (sample) ++samples;
        if (flags & MF_SOURCE_READERF_ENDOFSTREAM) return samples;
    }
}

// The first frame of the file decoded to RGB32 by the source reader's video
// processing: its B, G, R, X bytes, rows top first, `w` x `h` of them.
std::vector<uint8_t> FirstFrameRgb32(const std::filesystem::path& path, uint32_t w, uint32_t h) {
    std::vector<uint8_t> picture;
    ComPtr<IMFAttributes> attributes;
    if (FAILED(MFCreateAttributes(&attributes, 1))) return picture;
    attributes->SetUINT32(MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING, TRUE);
    ComPtr<IMFSourceReader> reader;
    EXPECT_EQ(MFCreateSourceReaderFromURL(path.c_str(), attributes.Get(), &reader), S_OK);
    if (!reader) return picture;
    const DWORD videoStream = static_cast<DWORD>(MF_SOURCE_READER_FIRST_VIDEO_STREAM);
    reader->SetStreamSelection(static_cast<DWORD>(MF_SOURCE_READER_ALL_STREAMS), FALSE);
    reader->SetStreamSelection(videoStream, TRUE);
    ComPtr<IMFMediaType> rgb;
    MFCreateMediaType(&rgb);
    rgb->SetGUID(MfGuids::MF_MT_MAJOR_TYPE, MfGuids::MFMediaType_Video);
    rgb->SetGUID(MfGuids::MF_MT_SUBTYPE, MfGuids::MFVideoFormat_RGB32);
    EXPECT_EQ(reader->SetCurrentMediaType(videoStream, nullptr, rgb.Get()), S_OK);
    ComPtr<IMFMediaType> current;
    EXPECT_EQ(reader->GetCurrentMediaType(videoStream, &current), S_OK);
    if (!current) return picture;
    UINT64 size = 0;
    current->GetUINT64(MfGuids::MF_MT_FRAME_SIZE, &size);
    const uint32_t frameWidth = static_cast<uint32_t>(size >> 32), frameHeight = static_cast<uint32_t>(size);
    EXPECT_GE(frameWidth, w);
    EXPECT_GE(frameHeight, h);
    if (frameWidth < w || frameHeight < h) return picture;
    ComPtr<IMFSample> sample;
    for (int reads = 0; !sample && reads < 100; ++reads) {
        DWORD flags = 0;
        if (FAILED(reader->ReadSample(videoStream, 0, nullptr, &flags, nullptr, &sample))) break;
        if (flags & MF_SOURCE_READERF_ENDOFSTREAM) break;
    }
    EXPECT_TRUE(sample) << "no frame decoded";
    if (!sample) return picture;
    ComPtr<IMFMediaBuffer> buffer;
    if (FAILED(sample->GetBufferByIndex(0, &buffer))) return picture;
    picture.resize(size_t(w) * h * 4);
    auto copyRows = [&](const BYTE* top, LONG pitch) {
        for (uint32_t y = 0; y < h; ++y) std::memcpy(&picture[size_t(y) * w * 4], top + LONG(y) * pitch, size_t(w) * 4);
    };
    // A 2D buffer gives its top row and pitch (negative for a bottom-up picture);
    // a plain one follows the type's default stride.
    ComPtr<IMF2DBuffer> buffer2d;
    BYTE* top = nullptr;
    LONG pitch = 0;
    if (SUCCEEDED(buffer.As(&buffer2d)) && SUCCEEDED(buffer2d->Lock2D(&top, &pitch))) {
        copyRows(top, pitch);
        buffer2d->Unlock2D();
        return picture;
    }
    UINT32 stride = 0;
    if (FAILED(current->GetUINT32(MfGuids::MF_MT_DEFAULT_STRIDE, &stride))) {
        LONG computed = 0;
        MFGetStrideForBitmapInfoHeader(MfGuids::MFVideoFormat_RGB32.Data1, frameWidth, &computed);
        stride = static_cast<UINT32>(computed);
    }
    BYTE* data = nullptr;
    DWORD length = 0;
    if (FAILED(buffer->Lock(&data, nullptr, &length))) return {};
    pitch = static_cast<LONG>(stride);
    copyRows(pitch < 0 ? data + size_t(-pitch) * (frameHeight - 1) : data, pitch);
    buffer->Unlock();
    return picture;
}

// The message of the ComException that `start` raises, "(no error)" without one.
template <typename Start>
std::string RefusalOf(Start&& start) {
    try {
        start();
    } catch (const velk::ComException& e) {
        EXPECT_LT(e.Code(), 0);
        return e.what();
    }
    return "(no error)";
}

std::string FileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// Every identifier has the value of the SDK's constant of the same name.
TEST(VideoWriterMf, IdentifiersAreTheSdkValues) {
#define VELK_SAME(name) {#name, MfGuids::name, ::name}
    const struct {
        const char* name;
        GUID ours, sdk;
    } cases[] = {
        VELK_SAME(MF_MT_MAJOR_TYPE), VELK_SAME(MF_MT_SUBTYPE), VELK_SAME(MF_MT_AUDIO_BITS_PER_SAMPLE),
        VELK_SAME(MF_MT_AUDIO_SAMPLES_PER_SECOND), VELK_SAME(MF_MT_AUDIO_NUM_CHANNELS),
        VELK_SAME(MF_MT_AUDIO_BLOCK_ALIGNMENT), VELK_SAME(MF_MT_AUDIO_AVG_BYTES_PER_SECOND),
        VELK_SAME(MF_MT_AVG_BITRATE), VELK_SAME(MF_MT_INTERLACE_MODE), VELK_SAME(MF_MT_FRAME_SIZE),
        VELK_SAME(MF_MT_FRAME_RATE), VELK_SAME(MF_MT_PIXEL_ASPECT_RATIO), VELK_SAME(MF_MT_DEFAULT_STRIDE),
        VELK_SAME(MF_BYTESTREAM_CONTENT_TYPE), VELK_SAME(MF_READWRITE_ENABLE_HARDWARE_TRANSFORMS),
        VELK_SAME(MFMediaType_Audio),
        VELK_SAME(MFMediaType_Video), VELK_SAME(MFAudioFormat_PCM), VELK_SAME(MFAudioFormat_AAC),
        VELK_SAME(MFVideoFormat_H264), VELK_SAME(MFVideoFormat_RGB32),
    };
#undef VELK_SAME
    for (const auto& c : cases) EXPECT_TRUE(IsEqualGUID(c.ours, c.sdk)) << c.name;
}

// Buffers take their valid length up to their size and refuse more; samples take
// buffers and times; types and attribute stores take every key.
TEST(VideoWriterMf, BuffersSamplesAndTypes) {
    Startup();
    auto attributes = CreateAttributes(1);
    attributes->SetUINT32(Attribute::EnableHardwareTransforms, 1);
    std::vector<std::shared_ptr<MediaType>> types = {VideoOut(1920, 1080, 60), VideoIn(1920, 1080, 60),
                                                     AudioType(true, 48000, 2), AudioType(false, 48000, 2)};

    auto buffer = CreateMemoryBuffer(16);
    uint8_t* memory = buffer->Lock();
    ASSERT_NE(memory, nullptr);
    for (int i = 0; i < 16; ++i) memory[i] = static_cast<uint8_t>(i);
    buffer->Unlock();
    buffer->SetCurrentLength(16);
    EXPECT_THROW(buffer->SetCurrentLength(17), velk::ComException);
    auto sample = CreateSample();
    sample->AddBuffer(buffer);
    sample->SetSampleTime(166666);
    sample->SetSampleDuration(166666);
    Shutdown();
}

// Ten frames at 30 fps with stereo sound: the file holds an H.264 stream of that size
// with ten samples and an AAC stream at the rate and channel count given, and its
// first frame shows each quadrant in its colour and place.
TEST(VideoWriterMf, WritesH264AndAac) {
    VELK_SKIP_UNDER_WINE(kNoSinkWriterUnderWine);
    const uint32_t w = 320, h = 180, fps = 30, rate = 48000, channels = 2;
    std::filesystem::path path = ClipPath("clip.mp4");
    std::filesystem::remove(path);
    {
        Startup();
        auto writer = BeginClip(path, w, h, fps, rate, channels);
        std::vector<uint8_t> frame = QuadrantFrame(w, h);
        std::vector<uint8_t> sound(size_t(rate / fps) * channels * 2, 0);
        for (int64_t k = 0; k < 10; ++k) {
            Write(*writer, 0, frame, k * 10000000 / fps, 10000000 / fps);
            Write(*writer, 1, sound, k * 10000000 / fps, 10000000 / fps);
        }
        writer->Finalize();
        writer.reset();
        Shutdown();
    }

    ASSERT_TRUE(SUCCEEDED(MFStartup(0x00020070, 0)));
    {
        ComPtr<IMFSourceReader> reader;
        ASSERT_TRUE(SUCCEEDED(MFCreateSourceReaderFromURL(path.c_str(), nullptr, &reader)));
        const DWORD videoStream = static_cast<DWORD>(MF_SOURCE_READER_FIRST_VIDEO_STREAM);
        const DWORD audioStream = static_cast<DWORD>(MF_SOURCE_READER_FIRST_AUDIO_STREAM);
        ComPtr<IMFMediaType> type;
        ASSERT_TRUE(SUCCEEDED(reader->GetNativeMediaType(videoStream, 0, &type)));
        GUID subtype{};
        UINT64 size = 0;
        type->GetGUID(MfGuids::MF_MT_SUBTYPE, &subtype);
        type->GetUINT64(MfGuids::MF_MT_FRAME_SIZE, &size);
        EXPECT_TRUE(IsEqualGUID(subtype, MfGuids::MFVideoFormat_H264));
        EXPECT_EQ(size, PackPair(w, h));
        ASSERT_TRUE(SUCCEEDED(reader->GetNativeMediaType(audioStream, 0, &type)));
        UINT32 gotRate = 0, gotChannels = 0;
        type->GetGUID(MfGuids::MF_MT_SUBTYPE, &subtype);
        type->GetUINT32(MfGuids::MF_MT_AUDIO_SAMPLES_PER_SECOND, &gotRate);
        type->GetUINT32(MfGuids::MF_MT_AUDIO_NUM_CHANNELS, &gotChannels);
        EXPECT_TRUE(IsEqualGUID(subtype, MfGuids::MFAudioFormat_AAC));
        EXPECT_EQ(gotRate, rate);
        EXPECT_EQ(gotChannels, channels);
        reader.Reset();
        EXPECT_EQ(VideoSamples(path), 10);

        // The colour conversions on the way in and out may use other matrices than
        // FFmpeg's: a loose bound, still far below what a flip or a swap changes.
        std::vector<uint8_t> picture = FirstFrameRgb32(path, w, h);
        ASSERT_EQ(picture.size(), size_t(w) * h * 4);
        ExpectQuadrants(w, h, 24, [&](uint32_t x, uint32_t y) {
            const uint8_t* p = &picture[(size_t(y) * w + x) * 4];
            return Rgb{p[2], p[1], p[0]};
        });
    }
    MFShutdown();
    std::filesystem::remove(path);
}

// A writer finalised without any sample leaves the path as it was: an earlier file
// byte for byte, no file where there was none. Under Wine the platform refuses
// the start itself (SetInputMediaType returns E_NOTIMPL), which must leave the
// path as it was just the same; on Windows the start succeeds.
TEST(VideoWriterMf, WriterWithoutSamplesLeavesThePathAsItWas) {
    const std::filesystem::path path = ClipPath("unwritten.mp4");
    const std::string kept = "an earlier recording, kept\n";
    for (bool existing : {true, false}) {
        std::filesystem::remove(path);
        if (existing) std::ofstream(path, std::ios::binary) << kept;
        {
            Started started;
            std::shared_ptr<SinkWriter> writer;
            std::string refused;
            try {
                writer = BeginClip(path, 320, 180, 60, 44100, 2);
            } catch (const velk::ComException& e) {
                refused = e.what();
            }
            if (writer)
                EXPECT_NO_THROW(writer->Finalize());
            else if (!velk::test::RunningUnderWine())
                ADD_FAILURE() << refused;
            else
                EXPECT_NE(refused.find("SetInputMediaType failed: 0x80004001"), std::string::npos) << refused;
        }
        if (existing) {
            std::ifstream in(path, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), kept);
        } else {
            EXPECT_FALSE(std::filesystem::exists(path));
        }
    }
    std::filesystem::remove(path);
}

// Video that goes on after the sound has run out, the gap marked by a stream tick
// on the audio stream for every frame: every frame reaches the file.
TEST(VideoWriterMf, VideoGoesOnAfterTheSound) {
    VELK_SKIP_UNDER_WINE(kNoSinkWriterUnderWine);
    const uint32_t w = 64, h = 36, fps = 10, rate = 48000, channels = 2;
    std::filesystem::path path = ClipPath("longer.mp4");
    std::filesystem::remove(path);
    {
        Started started;
        auto writer = BeginClip(path, w, h, fps, rate, channels);
        std::vector<uint8_t> frame = QuadrantFrame(w, h);
        std::vector<uint8_t> sound(size_t(rate / fps) * channels * 2, 0);
        for (int64_t k = 0; k < 40; ++k) {
            Write(*writer, 0, frame, k * 10000000 / fps, 10000000 / fps);
            if (k < 10)
                Write(*writer, 1, sound, k * 10000000 / fps, 10000000 / fps);
            else
                writer->SendStreamTick(1, k * 10000000 / fps);
        }
        writer->Finalize();
    }
    ASSERT_TRUE(SUCCEEDED(MFStartup(0x00020070, 0)));
    EXPECT_EQ(VideoSamples(path), 40);
    MFShutdown();
    std::filesystem::remove(path);
}

// A recorder that cannot make its writer (the file's folder is missing) raises and
// leaves Media Foundation shut down, as it found it.
TEST(VideoWriterMf, RecorderThatCannotBeMadeLeavesMediaFoundationShutDown) {
    velk::test::ShaderTree tree("velk-recorder-mf-" + std::to_string(GetCurrentProcessId()));
    velk::test::CapturedOutput capture;
    velk::Renderer renderer(0, 1, 1);
    capture.TakeOut();
    ASSERT_FALSE(velk::test::MediaFoundationStarted());
    EXPECT_THROW(velk::Recorder(renderer, nullptr, Utf8(tree.Root / "missing" / "out.mp4"), 64, 36, 10),
                 velk::ComException);
    EXPECT_TRUE(velk::test::MediaFoundationShutsDown());
    renderer.Dispose();
}

// The GPU lost half-way through a recording (the sixth frame's read-back answers
// DXGI_ERROR_DEVICE_REMOVED): the five frames written before it make a complete
// file that the platform's reader plays.
TEST(VideoWriterMf, TheFramesWrittenBeforeTheGpuIsLostMakeAPlayableFile) {
    VELK_SKIP_UNDER_WINE(kNoSinkWriterUnderWine);
    velk::test::ShaderTree tree("velk-recorder-lost-" + std::to_string(GetCurrentProcessId()));
    const std::filesystem::path path = tree.Root / "lost.mp4";
    std::string error;
    {
        velk::test::CapturedOutput capture;
        velk::Renderer renderer(0, 1, 1);
        renderer.Context = std::make_shared<velk::test::LosingContext>(renderer.Context, 6, velk::test::kDeviceRemoved);
        velk::testing::FakeWindow window;
        std::ostringstream out;
        try {
            velk::RunRecordLoop<velk::Recorder>(window, renderer, static_cast<velk::Music*>(nullptr),
                                                velk::CommandLine({"--fps", "10", "--length", "1", "--size", "64x36"}),
                                                Utf8(path), out);
        } catch (const velk::Exception& e) {
            error = e.what();
        }
        renderer.Dispose();
    }
    EXPECT_EQ(error, "Map failed: 0x887A0005");
    ASSERT_TRUE(SUCCEEDED(MFStartup(0x00020070, 0)));
    EXPECT_EQ(VideoSamples(path), 5);
    MFShutdown();
}

// A recording refused before the platform's writer is made (when the writer is
// made, or at the first AddStream, on what the H.264 encoder does not take)
// leaves an existing file of that name byte for byte as it was and makes none
// where there was none. Nothing here reaches the platform's writer, so it runs
// under Wine too.
TEST(VideoWriterMf, RefusedStartLeavesThePathAsItWas) {
    const std::filesystem::path dir = ClipPath("refused");
    std::filesystem::create_directories(dir);
    Started started;
    struct Case {
        const char* file;
        uint32_t w, h, fps;
        std::string expected;  // before the path, which follows where `withPath` is set
        bool withPath;
        bool canExist;
    };
    const std::string addStream = "IMFSinkWriter::AddStream failed: 0xC00D36B4: ";
    const std::string noContainer =
        "MFCreateSinkWriterFromURL failed: 0xC00D36C4: no container for H.264 and AAC for the file name's extension: ";
    const std::vector<Case> cases = {
        {"odd.mp4", 641, 361, 30, addStream + "H.264 needs an even width and height: 641x361", false, true},
        {"zero.mp4", 0, 180, 30, addStream + "H.264 needs a positive width and height: 0x180", false, true},
        {"still.mp4", 320, 180, 0, addStream + "H.264 needs a positive frame rate: 0", false, true},
        {"backwards.mp4", 320, 180, static_cast<uint32_t>(-5), addStream + "H.264 needs a positive frame rate: -5",
         false, true},
        {"keep.wav", 320, 180, 30, noContainer, true, true},
        {"keep.gif", 320, 180, 30, noContainer, true, true},
        {"keep.mp3", 320, 180, 30, noContainer, true, true},
        {"keep.mkv", 320, 180, 30, noContainer, true, true},
        {"keep", 320, 180, 30, noContainer, true, true},
        {"missing\\keep.mp4", 320, 180, 30, "MFCreateSinkWriterFromURL failed: 0x80070003: cannot create ", true,
         false},
    };
    const std::string kept = "an earlier recording, kept\n";
    for (const Case& c : cases) {
        const std::filesystem::path path = dir / c.file;
        const std::string expected = c.expected + (c.withPath ? Utf8(path) : "");
        for (bool existing : {true, false}) {
            if (existing && !c.canExist) continue;
            std::filesystem::remove(path);
            if (existing) std::ofstream(path, std::ios::binary) << kept;
            const std::string message = RefusalOf([&] {
                auto writer = CreateSinkWriterFromURL(Utf8(path), nullptr);
                writer->AddStream(*VideoOut(c.w, c.h, c.fps));
            });
            const std::string which = std::string(c.file) + (existing ? " over a file" : " where there is none");
            EXPECT_NE(message.find(expected), std::string::npos) << which << ": " << message;
            if (existing)
                EXPECT_EQ(FileBytes(path), kept) << which;
            else
                EXPECT_FALSE(std::filesystem::exists(path)) << which;
        }
        std::filesystem::remove(path);
    }

    // A path that cannot be written is refused when the writer is made, and what
    // stands in its way stays: a read-only file, a folder of that name, a file
    // where a folder of the path should be.
    const std::filesystem::path readOnly = dir / "readonly.mp4";
    std::ofstream(readOnly, std::ios::binary) << kept;
    SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_NE(RefusalOf([&] { CreateSinkWriterFromURL(Utf8(readOnly), nullptr); })
                  .find("MFCreateSinkWriterFromURL failed: 0x80070005: cannot create " + Utf8(readOnly)),
              std::string::npos);
    SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(FileBytes(readOnly), kept);
    const std::filesystem::path folder = dir / "folder.mp4";
    std::filesystem::create_directories(folder / "inside");
    EXPECT_NE(RefusalOf([&] { CreateSinkWriterFromURL(Utf8(folder), nullptr); })
                  .find("MFCreateSinkWriterFromURL failed: 0x80070005: cannot create " + Utf8(folder) + ": a folder"),
              std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(folder / "inside"));
    const std::filesystem::path plain = dir / "plain";
    std::ofstream(plain, std::ios::binary) << kept;
    EXPECT_NE(RefusalOf([&] { CreateSinkWriterFromURL(Utf8(plain / "keep.mp4"), nullptr); })
                  .find("MFCreateSinkWriterFromURL failed: 0x80070003: cannot create "),
              std::string::npos);
    EXPECT_EQ(FileBytes(plain), kept);

    // The writer touches no file until its first stream has been checked, and the
    // extension is matched in any letter case.
    const std::filesystem::path later = dir / "LATER.MP4";
    std::filesystem::remove(later);
    EXPECT_NO_THROW(CreateSinkWriterFromURL(Utf8(later), nullptr));
    EXPECT_FALSE(std::filesystem::exists(later));
    std::filesystem::remove_all(dir);
}

// A soundtrack in a format that the AAC encoder does not take (it takes 16-bit
// samples at 44100 or 48000 Hz, in 1, 2 or 6 channels) is refused at its stream's
// AddStream, naming the value and what the encoder takes, before the platform's
// writer is made: an existing file of that name stays byte for byte, and none is
// made where there was none. (44100 and 48000 Hz in stereo pass: the written-file
// tests above record at both.) Nothing here reaches the platform's writer, so it
// runs under Wine too.
TEST(VideoWriterMf, SoundtrackFormatTheAacEncoderRefusesLeavesThePathAsItWas) {
    const std::filesystem::path dir = ClipPath("refused-sound");
    std::filesystem::create_directories(dir);
    Started started;
    const std::string refused = "IMFSinkWriter::AddStream failed: 0xC00D36B4: ";
    const std::string rates = refused + "AAC needs a sample rate of 44100 or 48000 Hz: ";
    const struct {
        uint32_t rate, channels, bits;
        std::string expected;
    } cases[] = {
        {32000, 2, 16, rates + "32000 Hz"}, {24000, 2, 16, rates + "24000 Hz"},
        {22050, 1, 16, rates + "22050 Hz"}, {16000, 2, 16, rates + "16000 Hz"},
        {11025, 2, 16, rates + "11025 Hz"}, {8000, 1, 16, rates + "8000 Hz"},
        {96000, 2, 16, rates + "96000 Hz"}, {88200, 2, 16, rates + "88200 Hz"},
        {0, 2, 16, rates + "0 Hz"},         {44101, 2, 16, rates + "44101 Hz"},
        {48000, 3, 16, refused + "AAC needs 1, 2 or 6 channels: 3"},
        {44100, 0, 16, refused + "AAC needs 1, 2 or 6 channels: 0"},
        {48000, 8, 16, refused + "AAC needs 1, 2 or 6 channels: 8"},
        {48000, 2, 24, refused + "AAC needs 16 bits per sample: 24"},
        {44100, 1, 8, refused + "AAC needs 16 bits per sample: 8"},
    };
    const std::string kept = "an earlier recording, kept\n";
    const std::filesystem::path path = dir / "sound.mp4";
    for (const auto& c : cases)
        for (bool existing : {true, false}) {
            const std::string which = std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) +
                                      " channels, " + std::to_string(c.bits) + " bits" +
                                      (existing ? " over a file" : " where there is none");
            std::filesystem::remove(path);
            if (existing) std::ofstream(path, std::ios::binary) << kept;
            const std::string message = RefusalOf([&] {
                auto writer = CreateSinkWriterFromURL(Utf8(path), nullptr);
                auto type = AudioType(true, c.rate, c.channels);
                type->SetUINT32(Attribute::AudioBitsPerSample, c.bits);
                writer->AddStream(*type);
            });
            EXPECT_NE(message.find(c.expected), std::string::npos) << which << ": " << message;
            if (existing)
                EXPECT_EQ(FileBytes(path), kept) << which;
            else
                EXPECT_FALSE(std::filesystem::exists(path)) << which;
        }

    std::filesystem::remove_all(dir);
}


// ---------------------------------------------------------------------------
// The file's writer, made at the first sample, on a sink writer double that
// behaves as the platform's (it creates its file, replacing one of that name, as
// soon as it is made) and fails at a chosen call: Wine's own writer cannot begin
// writing, so this is how these paths run under Wine.

namespace {

struct FakePlatform {
    int fileFailsAt = 0;            // the file writer's call that fails: 1, 2 AddStream; 3 SetInputMediaType; 4 BeginWriting
    int made = 0;                   // sink writers made, trials included
    std::vector<std::string> file;  // the file writer's calls, with the frame size or rate of each type
} fake;

std::string Describe(IMFMediaType* type) {
    UINT64 size = 0;
    UINT32 rate = 0;
    if (SUCCEEDED(type->GetUINT64(MfGuids::MF_MT_FRAME_SIZE, &size)))
        return std::to_string(size >> 32) + "x" + std::to_string(size & 0xFFFFFFFFu);
    if (SUCCEEDED(type->GetUINT32(MfGuids::MF_MT_AUDIO_SAMPLES_PER_SECOND, &rate))) return std::to_string(rate) + " Hz";
    return "?";
}

class FakeSinkWriter final : public IMFSinkWriter {
public:
    FakeSinkWriter(LPCWSTR url, bool file) : file_(file) {
        // The platform's writer on a path creates the file at once, and holds it.
        if (file_) {
            handle_ = CreateFileW(url, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                  nullptr);
            DWORD written = 0;
            WriteFile(handle_, "half", 4, &written, nullptr);
        }
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (riid == __uuidof(IUnknown) || riid == __uuidof(IMFSinkWriter)) {
            *object = static_cast<IMFSinkWriter*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG n = --refs_;
        if (n == 0) {
            if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
            delete this;
        }
        return n;
    }
    HRESULT STDMETHODCALLTYPE AddStream(IMFMediaType* type, DWORD* index) override {
        *index = streams_++;
        return Note("add " + Describe(type), streams_ == 1 ? 1 : 2);
    }
    HRESULT STDMETHODCALLTYPE SetInputMediaType(DWORD, IMFMediaType* type, IMFAttributes*) override {
        return Note("input " + Describe(type), 3);
    }
    HRESULT STDMETHODCALLTYPE BeginWriting() override { return Note("begin", 4); }
    HRESULT STDMETHODCALLTYPE WriteSample(DWORD, IMFSample*) override { return Note("sample", 0); }
    HRESULT STDMETHODCALLTYPE SendStreamTick(DWORD, LONGLONG) override { return Note("tick", 0); }
    HRESULT STDMETHODCALLTYPE PlaceMarker(DWORD, void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE NotifyEndOfSegment(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Flush(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Finalize() override { return Note("finalize", 0); }
    HRESULT STDMETHODCALLTYPE GetServiceForStream(DWORD, REFGUID, REFIID, void**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetStatistics(DWORD, MF_SINK_WRITER_STATISTICS*) override { return E_NOTIMPL; }

private:
    HRESULT Note(const std::string& call, int step) {
        if (!file_) return S_OK;
        fake.file.push_back(call);
        return step != 0 && step == fake.fileFailsAt ? static_cast<HRESULT>(0xC00D36B4) : S_OK;  // MF_E_INVALIDMEDIATYPE
    }
    bool file_;
    ULONG refs_ = 1;
    DWORD streams_ = 0;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

HRESULT WINAPI CreateFakeSinkWriter(LPCWSTR url, IMFByteStream* byteStream, IMFAttributes*, IMFSinkWriter** writer) {
    ++fake.made;
    *writer = new FakeSinkWriter(url, byteStream == nullptr);
    return S_OK;
}

// The platform's sink writers replaced by the double for as long as it lives.
struct WithFakePlatform {
    CreateSinkWriterCall previous;
    WithFakePlatform() : previous(ReplaceCreateSinkWriter(CreateFakeSinkWriter)) { fake = FakePlatform{}; }
    ~WithFakePlatform() { ReplaceCreateSinkWriter(previous); }
};

std::vector<std::string> Listing(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(Utf8(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// What the writer is given is what the file's writer gets at the first sample,
// whatever the caller does with its own media types afterwards.
TEST(VideoWriterMf, TheFilesWriterGetsTheTypesAsTheyWereGiven) {
    const std::filesystem::path dir = ClipPath("copies");
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    Started started;
    WithFakePlatform platform;
    {
        auto writer = CreateSinkWriterFromURL(Utf8(dir / "clip.mp4"), nullptr);
        auto videoOut = VideoOut(64, 36, 10), videoIn = VideoIn(64, 36, 10);
        auto audioOut = AudioType(true, 48000, 2), audioIn = AudioType(false, 48000, 2);
        writer->AddStream(*videoOut);
        writer->SetInputMediaType(0, *videoIn);
        writer->AddStream(*audioOut);
        writer->SetInputMediaType(1, *audioIn);
        writer->BeginWriting();
        // The caller's objects change (or are reused) before the first sample.
        videoOut->SetUINT64(Attribute::FrameSize, PackPair(2, 2));
        videoIn->SetUINT64(Attribute::FrameSize, PackPair(4, 4));
        audioOut->SetUINT32(Attribute::AudioSamplesPerSecond, 8000);
        audioIn->SetUINT32(Attribute::AudioSamplesPerSecond, 11025);
        std::vector<uint8_t> frame(64 * 36 * 4, 0);
        Write(*writer, 0, frame, 0, 1000000);
        writer->Finalize();
    }
    EXPECT_EQ(fake.file, (std::vector<std::string>{"add 64x36", "add 48000 Hz", "input 64x36", "input 48000 Hz",
                                                    "begin", "sample", "finalize"}));
    std::filesystem::remove_all(dir);
}

// The file's writer failing part-way at the first sample (after the platform has
// created its file): an earlier file of that name is back byte for byte, none is
// left where there was none, nothing else stays in the folder, and every later
// call answers with that same failure without making another writer. Made
// whole, the file replaces the earlier one and nothing is left beside it.
TEST(VideoWriterMf, AFilesWriterThatFailsPartWayLeavesThePathAsItWas) {
    const std::filesystem::path dir = ClipPath("part-way");
    const std::string kept = "an earlier recording, kept\n";
    Started started;
    const struct {
        int failsAt;
        std::string error;  // "" when the file's writer is made
    } cases[] = {
        {1, "IMFSinkWriter::AddStream failed: 0xC00D36B4"},
        {2, "IMFSinkWriter::AddStream failed: 0xC00D36B4"},
        {3, "IMFSinkWriter::SetInputMediaType failed: 0xC00D36B4"},
        {4, "IMFSinkWriter::BeginWriting failed: 0xC00D36B4"},
        {0, ""},
    };
    for (const auto& c : cases)
        for (bool existing : {true, false}) {
            const std::string which = std::to_string(c.failsAt) + (existing ? " over a file" : " where there is none");
            std::filesystem::remove_all(dir);
            std::filesystem::create_directories(dir);
            const std::filesystem::path path = dir / "clip.mp4";
            if (existing) std::ofstream(path, std::ios::binary) << kept;
            WithFakePlatform platform;
            fake.fileFailsAt = c.failsAt;
            auto writer = BeginClip(path, 64, 36, 10, 48000, 2);
            std::vector<uint8_t> frame(64 * 36 * 4, 0);
            const std::string first = RefusalOf([&] { Write(*writer, 0, frame, 0, 1000000); });
            if (c.error.empty()) {
                EXPECT_EQ(first, "(no error)") << which;
                EXPECT_NO_THROW(writer->Finalize()) << which;
                writer.reset();
                EXPECT_EQ(FileBytes(path), "half") << which;
                EXPECT_EQ(Listing(dir), std::vector<std::string>{"clip.mp4"}) << which;
                continue;
            }
            EXPECT_EQ(first.substr(0, c.error.size()), c.error) << which << ": " << first;
            const int made = fake.made;
            EXPECT_EQ(RefusalOf([&] { Write(*writer, 0, frame, 1000000, 1000000); }), first) << which;
            EXPECT_EQ(RefusalOf([&] { writer->SendStreamTick(1, 1000000); }), first) << which;
            EXPECT_EQ(RefusalOf([&] { writer->Finalize(); }), first) << which;
            EXPECT_EQ(fake.made, made) << which;
            writer.reset();
            if (existing) {
                EXPECT_EQ(FileBytes(path), kept) << which;
                EXPECT_EQ(Listing(dir), std::vector<std::string>{"clip.mp4"}) << which;
            } else {
                EXPECT_TRUE(Listing(dir).empty()) << which;
            }
        }
    std::filesystem::remove_all(dir);
}

// A reserved device name (NUL, CON, COM1, AUX, also followed by an extension where
// the platform reads it so: Windows 10 and Wine; Windows 11 keeps the device for
// the bare name only) is refused as the device it names, before any file is
// touched; names that only look alike, and the path forms that name files, are
// taken. A path whose folder cannot be looked at is refused with the platform's
// own error, named in words where it is not "not found".
TEST(VideoWriterMf, DevicesAndUnusablePathsAreRefusedNamingTheCause) {
    const std::filesystem::path dir = ClipPath("paths");
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    for (const char* name : {"NUL.mp4", "CON", "COM1.mp4", "aux.mp4", "nul", "NUL.tar.mp4"}) {
        const std::string full = velk::files::FullPath(Utf8(dir / name));
        if (full.rfind("\\\\.\\", 0) != 0) {
            EXPECT_FALSE(velk::test::RunningUnderWine()) << name << " is no device: " << full;
            EXPECT_EQ(RefusalOf([&] { CreateSinkWriterFromURL(full, nullptr); }), "(no error)") << name;
            continue;
        }
        EXPECT_EQ(RefusalOf([&] { CreateSinkWriterFromURL(full, nullptr); }),
                  "MFCreateSinkWriterFromURL failed: 0x80070005: cannot create " + full + ": " + full.substr(4) +
                      " is a device, not a file")
            << name;
    }
    // Taken, and no file made: names that are no device, a path in the long form,
    // a path on a volume named in the device namespace.
    for (const std::string& path :
         {Utf8(dir / "NULL.mp4"), Utf8(dir / "CONSOLE.mp4"), Utf8(dir / "COM10.mp4"), Utf8(dir / "nul-clip.mp4"),
          "\\\\?\\" + Utf8(dir / "long-form.mp4"), "\\\\.\\" + Utf8(dir / "volume.mp4")}) {
        EXPECT_EQ(RefusalOf([&] { CreateSinkWriterFromURL(path, nullptr); }), "(no error)") << path;
    }
    EXPECT_TRUE(Listing(dir).empty());

    // A folder name that the platform does not take is refused as such, not as a
    // folder that is missing; a missing one still reads "path not found".
    for (const char* folder : {"a*b", "a?b", "a|b", "a<b"}) {
        const std::string path = Utf8(dir / folder / "clip.mp4");
        EXPECT_EQ(RefusalOf([&] { CreateSinkWriterFromURL(path, nullptr); }),
                  "MFCreateSinkWriterFromURL failed: 0x8007007B: cannot create " + path + ": the path is not a valid name")
            << folder;
    }
    const std::string missing = Utf8(dir / "missing" / "clip.mp4");
    EXPECT_EQ(RefusalOf([&] { CreateSinkWriterFromURL(missing, nullptr); }),
              "MFCreateSinkWriterFromURL failed: 0x80070003: cannot create " + missing);
    std::filesystem::remove_all(dir);
}
