// The video writer layer end to end: short synthetic clips written through the
// sink-writer calls and read back with ffprobe and ffmpeg.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "command_output.h"
#include "host/errors.h"
#include "media/video_writer.h"
#include "video_writer_fixtures.h"

using namespace velk;
using namespace velk::video;
using namespace velk::video::test;

namespace {

// A fresh folder for this run's clips, removed at exit.
std::string TempPath(const std::string& name) {
    static const std::string* dir = [] {
        std::string pattern = std::string(VELK_BINARY_DIR) + "/video-writer-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        const char* made = mkdtemp(buf.data());
        auto* path = new std::string(made ? made : "/tmp");  // outlives the exit handler below
        if (made) std::atexit([] { std::filesystem::remove_all(*dir); });
        return path;
    }();
    return *dir + "/" + name;
}

// The streams of a file as ffprobe reports them (frames counted by decoding).
rapidjson::Document Probe(const std::string& path) {
    rapidjson::Document d;
    d.Parse(velk::test::CommandOutput("ffprobe -v error -count_frames -show_streams -show_format -of json '" + path + "'").c_str());
    return d;
}

// The R, G, B bytes of frame `index`, rows top first, decoded with BT.709 to
// full-range RGB.
std::string FrameRgb(const std::string& path, int index) {
    return velk::test::CommandOutput("ffmpeg -v error -i '" + path + "' -vf \"select=eq(n\\," + std::to_string(index) +
                                     "),scale=in_color_matrix=bt709:in_range=tv:out_range=pc,format=rgb24\""
                                     " -frames:v 1 -f rawvideo -");
}

// A frame whose top half is `top` and bottom half `bottom` (B, G, R bytes).
std::vector<uint8_t> TwoTone(int w, int h, const uint8_t top[3], const uint8_t bottom[3]) {
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* c = y < h / 2 ? top : bottom;
            uint8_t* p = &px[(size_t(y) * w + x) * 4];
            p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 0x7F;  // the fourth byte is ignored
        }
    return px;
}

std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const ComException& e) {
        EXPECT_LT(e.Code(), 0);
        return e.what();
    }
    return "(no error)";
}

}  // namespace

// One second at 30 fps with stereo sound fed in chunks of uneven lengths: the file
// has both streams with the right sizes, rates and lengths, and the picture's
// quadrants arrive in their places (rows top first) in the colours given.
TEST(VideoWriter, WritesH264AndAacThatPlayBack) {
    const int w = 320, h = 180, fps = 30, rate = 48000;
    std::string path = TempPath("clip.mp4");
    Startup();
    auto writer = CreateSinkWriterFromURL(path, nullptr);
    auto vout = VideoOut(w, h, fps), vin = VideoIn(w, h, fps);
    uint32_t video = writer->AddStream(*vout);
    writer->SetInputMediaType(video, *vin);
    auto aout = AudioType(true, rate, 2), ain = AudioType(false, rate, 2);
    uint32_t audio = writer->AddStream(*aout);
    writer->SetInputMediaType(audio, *ain);
    EXPECT_EQ(video, 0u);
    EXPECT_EQ(audio, 1u);
    writer->BeginWriting();

    std::vector<uint8_t> frame = QuadrantFrame(w, h);
    // Chunks of 1, 1599, 777, ... sample frames that add up to exactly one second.
    std::vector<int> chunks = {1, 1599, 777, 3000, 23, 1024, 1025};
    int total = 0;
    for (int c : chunks) total += c;
    chunks.push_back(rate - total);
    int64_t next = 0;
    size_t chunk = 0;
    for (int k = 0; k < fps; ++k) {
        Write(*writer, video, frame, int64_t(k) * 10000000 / fps, 10000000 / fps);
        for (int n = 0; n < 2 && chunk < chunks.size(); ++n, ++chunk) {
            std::vector<uint8_t> pcm(size_t(chunks[chunk]) * 4);
            for (int i = 0; i < chunks[chunk]; ++i) {
                int16_t v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * double(next + i) / rate));
                std::memcpy(&pcm[size_t(i) * 4], &v, 2);
                std::memcpy(&pcm[size_t(i) * 4 + 2], &v, 2);
            }
            Write(*writer, audio, pcm, next * 10000000 / rate, int64_t(chunks[chunk]) * 10000000 / rate);
            next += chunks[chunk];
        }
    }
    writer->Finalize();
    writer.reset();
    Shutdown();

    rapidjson::Document d = Probe(path);
    ASSERT_TRUE(d.IsObject() && d.HasMember("streams")) << path;
    const auto& streams = d["streams"];
    ASSERT_EQ(streams.Size(), 2u);
    const auto& v = streams[0];
    EXPECT_STREQ(v["codec_name"].GetString(), "h264");
    EXPECT_EQ(v["width"].GetInt(), w);
    EXPECT_EQ(v["height"].GetInt(), h);
    EXPECT_STREQ(v["avg_frame_rate"].GetString(), "30/1");
    EXPECT_STREQ(v["nb_read_frames"].GetString(), "30");
    EXPECT_STREQ(v["sample_aspect_ratio"].GetString(), "1:1");
    EXPECT_STREQ(v["field_order"].GetString(), "progressive");
    const auto& a = streams[1];
    EXPECT_STREQ(a["codec_name"].GetString(), "aac");
    EXPECT_STREQ(a["sample_rate"].GetString(), "48000");
    EXPECT_EQ(a["channels"].GetInt(), 2);
    EXPECT_NEAR(std::atof(a["duration"].GetString()), 1.0, 0.022);
    EXPECT_NEAR(std::atof(v["duration"].GetString()), 1.0, 0.001);

    // Each quadrant in its colour and place, in the first frame and in the last.
    for (int index : {0, 29}) {
        SCOPED_TRACE("frame " + std::to_string(index));
        std::string rgb = FrameRgb(path, index);
        ASSERT_EQ(rgb.size(), size_t(w) * h * 3);
        ExpectQuadrants(w, h, 3, [&](uint32_t x, uint32_t y) {
            const auto* p = reinterpret_cast<const unsigned char*>(rgb.data()) + (size_t(y) * w + x) * 3;
            return Rgb{p[0], p[1], p[2]};
        });
    }
}

// Video alone, in the container the extension names.
TEST(VideoWriter, ContainerFollowsTheExtension) {
    for (const char* ext : {"mkv", "mov"}) {
        std::string path = TempPath(std::string("clip.") + ext);
        auto writer = CreateSinkWriterFromURL(path, nullptr);
        uint32_t video = writer->AddStream(*VideoOut(64, 36, 25));
        writer->SetInputMediaType(video, *VideoIn(64, 36, 25));
        writer->BeginWriting();
        const uint8_t c[3] = {10, 200, 30};
        for (int k = 0; k < 5; ++k) Write(*writer, video, TwoTone(64, 36, c, c), k * 400000, 400000);
        writer->Finalize();
        rapidjson::Document d = Probe(path);
        ASSERT_TRUE(d.IsObject() && d.HasMember("format")) << path;
        std::string format = d["format"]["format_name"].GetString();
        EXPECT_NE(format.find(std::string(ext) == "mkv" ? "matroska" : "mov"), std::string::npos) << format;
        ASSERT_EQ(d["streams"].Size(), 1u);
        EXPECT_STREQ(d["streams"][0]["nb_read_frames"].GetString(), "5");
    }
}

// Tiny sizes and rates, whose average bit rate is below 1 kbit/s (or 0), still
// encode: every frame is in the file at its size.
TEST(VideoWriter, TinyRecordingsEncode) {
    struct Case {
        uint32_t w, h, fps;
    };
    for (const Case& c : {Case{64, 36, 3}, Case{32, 18, 2}, Case{2, 2, 1}}) {
        std::string name = std::to_string(c.w) + "x" + std::to_string(c.h) + "@" + std::to_string(c.fps);
        std::string path = TempPath("tiny-" + name + ".mp4");
        auto writer = CreateSinkWriterFromURL(path, nullptr);
        uint32_t video = writer->AddStream(*VideoOut(c.w, c.h, c.fps));
        writer->SetInputMediaType(video, *VideoIn(c.w, c.h, c.fps));
        writer->BeginWriting();
        const uint8_t grey[3] = {90, 90, 90};
        for (uint32_t k = 0; k < 2 * c.fps; ++k)
            Write(*writer, video, TwoTone(int(c.w), int(c.h), grey, grey), int64_t(k) * 10000000 / c.fps,
                  10000000 / c.fps);
        writer->Finalize();
        rapidjson::Document d = Probe(path);
        ASSERT_TRUE(d.IsObject() && d.HasMember("streams") && d["streams"].Size() == 1u) << name;
        const auto& v = d["streams"][0];
        EXPECT_EQ(v["width"].GetUint(), c.w) << name;
        EXPECT_EQ(v["height"].GetUint(), c.h) << name;
        EXPECT_EQ(std::string(v["nb_read_frames"].GetString()), std::to_string(2 * c.fps)) << name;
    }
}

// What the encoders or the container refuse raises at the call that sets it, with a
// reason that names it.
TEST(VideoWriter, RefusalsSayWhat) {
    struct Case {
        std::string file;
        int w, h, fps, rate, channels;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"odd.mp4", 321, 181, 30, 0, 0, "AddStream failed: 0xC00D36B4: H.264 needs an even width and height: 321x181"},
        {"zero.mp4", 0, 180, 30, 0, 0, "H.264 needs a positive width and height: 0x180"},
        {"still.mp4", 320, 180, 0, 0, 0, "H.264 needs a positive frame rate: 0"},
        {"backwards.mp4", 320, 180, -5, 0, 0, "H.264 needs a positive frame rate: -5"},
        {"rate.mp4", 320, 180, 30, 12345, 2, "AAC does not take a sample rate of 12345 Hz"},
        {"channels.mp4", 320, 180, 30, 48000, 0, "AAC takes 1 to 6 or 8 channels, not 0"},
        {"seven.mp4", 320, 180, 30, 48000, 7, "AAC takes 1 to 6 or 8 channels, not 7"},
    };
    for (const Case& c : cases) {
        std::string message = ErrorOf([&] {
            auto writer = CreateSinkWriterFromURL(TempPath(c.file), nullptr);
            writer->AddStream(*VideoOut(uint32_t(c.w), uint32_t(c.h), uint32_t(c.fps)));
            if (c.rate || c.channels) writer->AddStream(*AudioType(true, uint32_t(c.rate), uint32_t(c.channels)));
        });
        EXPECT_NE(message.find(c.expected), std::string::npos) << c.file << ": " << message;
    }
    // A video sample shorter than a frame is refused at the call.
    EXPECT_NE(ErrorOf([] {
                  auto writer = CreateSinkWriterFromURL(TempPath("short.mp4"), nullptr);
                  uint32_t video = writer->AddStream(*VideoOut(64, 36, 25));
                  writer->SetInputMediaType(video, *VideoIn(64, 36, 25));
                  writer->BeginWriting();
                  Write(*writer, video, std::vector<uint8_t>(64 * 36 * 4 - 1), 0, 400000);
              }).find("WriteSample failed: 0x80070057: a video sample of 9215 bytes is short of a 64x36 frame"),
              std::string::npos);
    // A stream tick goes to a stream that exists, while writing.
    EXPECT_NE(ErrorOf([] {
                  auto writer = CreateSinkWriterFromURL(TempPath("tick.mp4"), nullptr);
                  uint32_t video = writer->AddStream(*VideoOut(64, 36, 25));
                  writer->SetInputMediaType(video, *VideoIn(64, 36, 25));
                  writer->BeginWriting();
                  writer->SendStreamTick(video + 1, 0);
              }).find("SendStreamTick failed: 0xC00D36B3: no stream 1"),
              std::string::npos);
    EXPECT_NE(ErrorOf([] { CreateSinkWriterFromURL(TempPath("clip.nosuchformat"), nullptr); })
                  .find("no container for H.264 and AAC for the file name's extension"),
              std::string::npos);
    EXPECT_NE(ErrorOf([] { CreateSinkWriterFromURL(TempPath("missing/dir/clip.mp4"), nullptr); })
                  .find("CreateSinkWriterFromURL failed: 0x80070003"),
              std::string::npos);
}

namespace {

std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every path under the clips' folder, sorted.
std::vector<std::string> Listing() {
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(std::filesystem::path(TempPath("")).parent_path()))
        paths.push_back(entry.path().string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

// What the recorder does before its first frame: a writer with an H.264 stream
// and, with a sample rate, an AAC stream, writing.
std::shared_ptr<SinkWriter> StartRecording(const std::string& path, uint32_t w, uint32_t h, uint32_t fps,
                                           uint32_t rate) {
    auto attributes = CreateAttributes(1);
    attributes->SetUINT32(Attribute::EnableHardwareTransforms, 1);
    auto writer = CreateSinkWriterFromURL(path, attributes.get());
    uint32_t video = writer->AddStream(*VideoOut(w, h, fps));
    writer->SetInputMediaType(video, *VideoIn(w, h, fps));
    if (rate) {
        uint32_t audio = writer->AddStream(*AudioType(true, rate, 2));
        writer->SetInputMediaType(audio, *AudioType(false, rate, 2));
    }
    writer->BeginWriting();
    return writer;
}

}  // namespace

// A recording refused before its first frame, at whichever call refuses it,
// or ended before it, leaves an existing file of that name byte for byte as it
// was and creates none (nor any other) where there was none; the reasons are
// those the calls give. A recording that writes a frame replaces the file.
TEST(VideoWriter, RefusedStartLeavesThePathAsItWas) {
    struct Case {
        std::string file;
        int w, h, fps, rate;
        std::string expected;
        bool canExist = true;  // false: the path cannot hold a file (a missing folder)
    };
    const std::string noContainer =
        "CreateSinkWriterFromURL failed: 0xC00D36C4: no container for H.264 and AAC for the file name's extension: ";
    std::vector<Case> cases = {
        {"odd.mp4", 641, 361, 30, 48000, "AddStream failed: 0xC00D36B4: H.264 needs an even width and height: 641x361"},
        {"still.mp4", 320, 180, 0, 48000, "AddStream failed: 0xC00D36B4: H.264 needs a positive frame rate: 0"},
        {"backwards.mp4", 320, 180, -5, 48000, "AddStream failed: 0xC00D36B4: H.264 needs a positive frame rate: -5"},
        {"rate.mp4", 320, 180, 30, 12345, "AddStream failed: 0xC00D36B4: AAC does not take a sample rate of 12345 Hz"},
        {"keep.nosuchformat", 320, 180, 30, 48000, noContainer + TempPath("keep.nosuchformat")},
        {"missing/keep.mp4", 320, 180, 30, 48000,
         "CreateSinkWriterFromURL failed: 0x80070003: cannot create " + TempPath("missing/keep.mp4") +
             ": No such file or directory",
         false},
        // Muxers that write files of their own beside the one named (playlists and
        // their segments, chunks, image sequences): refused as no container at all.
        {"keep.m3u8", 320, 180, 30, 48000, noContainer + TempPath("keep.m3u8")},
        {"missing/keep.m3u8", 320, 180, 30, 48000, noContainer + TempPath("missing/keep.m3u8"), false},
        {"keep.mpd", 320, 180, 30, 48000, noContainer + TempPath("keep.mpd")},
        {"missing/keep.mpd", 320, 180, 30, 48000, noContainer + TempPath("missing/keep.mpd"), false},
        {"keep.chk", 320, 180, 30, 48000, noContainer + TempPath("keep.chk")},
        {"keep.png", 320, 180, 30, 48000, noContainer + TempPath("keep.png")},
        {"keep%03d.jpg", 320, 180, 30, 48000, noContainer + TempPath("keep%03d.jpg")},
    };
    // Containers that cannot hold H.264 and AAC together, or write them so that
    // they do not play back: audio or video alone, raw streams, pictures, subtitles,
    // metadata, and some that take both and lose most of the sound (.wtv).
    for (const char* ext : {"wav", "gif", "mp3", "ffmeta", "sw", "sb", "ub", "uw", "ul", "al", "yuv", "rgb", "js",
                            "jss", "roq", "wtv", "fits", "webm", "mka", "h264", "ogg", "mpg", "vob", "mxf", "dv",
                            "aac", "srt", "y4m", "swf", "rm"})
        cases.push_back({std::string("keep.") + ext, 320, 180, 30, 48000, noContainer + TempPath(std::string("keep.") + ext)});
    const std::string kept = "an earlier recording, kept\n";
    for (const Case& c : cases) {
        const std::string path = TempPath(c.file);
        for (bool existing : {true, false}) {
            if (existing && !c.canExist) continue;
            std::filesystem::remove(path);
            if (existing) std::ofstream(path, std::ios::binary) << kept;
            const std::vector<std::string> before = Listing();
            std::string message = ErrorOf([&] { StartRecording(path, uint32_t(c.w), uint32_t(c.h), uint32_t(c.fps), uint32_t(c.rate)); });
            const std::string which = c.file + (existing ? " over a file" : " where there is none");
            EXPECT_NE(message.find(c.expected), std::string::npos) << which << ": " << message;
            if (existing)
                EXPECT_EQ(FileBytes(path), kept) << which;
            else
                EXPECT_FALSE(std::filesystem::exists(path)) << which;
            EXPECT_EQ(Listing(), before) << which << ": nothing else is made";
        }
        std::filesystem::remove(path);
    }

    // A writer that starts and is finalised without a sample leaves the path as it
    // was too: there is no file to complete.
    for (bool existing : {true, false}) {
        const std::string path = TempPath("unwritten.mp4");
        std::filesystem::remove(path);
        if (existing) std::ofstream(path, std::ios::binary) << kept;
        StartRecording(path, 320, 180, 60, 44100)->Finalize();
        if (existing)
            EXPECT_EQ(FileBytes(path), kept);
        else
            EXPECT_FALSE(std::filesystem::exists(path));
    }

    // What stands in the way is left alone too: a folder of that name, and a file
    // where a folder of the path should be.
    const std::string folder = TempPath("folder.mp4");
    std::filesystem::create_directories(folder + "/inside");
    EXPECT_NE(ErrorOf([&] { StartRecording(folder, 320, 180, 30, 48000); })
                  .find("CreateSinkWriterFromURL failed: 0x80004005: cannot create " + folder + ": Is a directory"),
              std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(folder + "/inside"));
    const std::string notFolder = TempPath("plain");
    std::ofstream(notFolder, std::ios::binary) << kept;
    EXPECT_NE(ErrorOf([&] { StartRecording(notFolder + "/keep.mp4", 320, 180, 30, 48000); })
                  .find("CreateSinkWriterFromURL failed: 0x80070003: cannot create " + notFolder +
                        "/keep.mp4: Not a directory"),
              std::string::npos);
    EXPECT_EQ(FileBytes(notFolder), kept);

    // A recording that starts replaces the earlier file with itself.
    const std::string path = TempPath("replaced.mp4");
    std::ofstream(path, std::ios::binary) << kept;
    {
        auto writer = StartRecording(path, 64, 36, 25, 0);
        const uint8_t c[3] = {10, 200, 30};
        for (int k = 0; k < 3; ++k) Write(*writer, 0, TwoTone(64, 36, c, c), k * 400000, 400000);
        writer->Finalize();
    }
    rapidjson::Document d = Probe(path);
    ASSERT_TRUE(d.IsObject() && d.HasMember("streams") && d["streams"].Size() == 1u) << path;
    EXPECT_STREQ(d["streams"][0]["nb_read_frames"].GetString(), "3");
}

namespace {

// One second at 10 fps, 64 x 36, with stereo sound, through a writer as the
// recorder makes it.
void RecordASecond(const std::string& path) {
    auto writer = StartRecording(path, 64, 36, 10, 48000);
    const uint8_t c[3] = {10, 200, 30};
    std::vector<uint8_t> pcm(4800 * 4);
    for (size_t i = 0; i < 4800; ++i) {
        int16_t v = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 440 * double(i) / 48000));
        std::memcpy(&pcm[i * 4], &v, 2);
        std::memcpy(&pcm[i * 4 + 2], &v, 2);
    }
    for (int k = 0; k < 10; ++k) {
        Write(*writer, 0, TwoTone(64, 36, c, c), k * 1000000, 1000000);
        Write(*writer, 1, pcm, k * 1000000, 1000000);
    }
    writer->Finalize();
}

// Both streams of the file, read back whole: every frame and the second of sound,
// with nothing the decoders complain of.
void ExpectBothStreamsPlayBack(const std::string& path, const std::string& which) {
    rapidjson::Document d = Probe(path);
    ASSERT_TRUE(d.IsObject() && d.HasMember("streams")) << which;
    const auto& streams = d["streams"];
    ASSERT_EQ(streams.Size(), 2u) << which;
    EXPECT_STREQ(streams[0]["codec_name"].GetString(), "h264") << which;
    EXPECT_STREQ(streams[0]["nb_read_frames"].GetString(), "10") << which;
    EXPECT_STREQ(streams[1]["codec_name"].GetString(), "aac") << which;
    // 47 AAC frames of 1024 samples hold the second (the encoder adds one of delay).
    EXPECT_GE(std::atoi(streams[1]["nb_read_frames"].GetString()), 47) << which;
    EXPECT_EQ(velk::test::CommandOutput("ffmpeg -v error -i '" + path + "' -f null - 2>&1"), "") << which;
}

}  // namespace

// Every extension of a container that holds H.264 and AAC in one file is taken,
// and the file plays back whole.
TEST(VideoWriter, ContainersThatHoldBothStreamsPlayBack) {
    for (const char* ext : {"mp4", "m4v", "m4a", "mov", "3gp", "3gpp", "3g2", "3gp2", "3GPP", "psp", "ismv", "f4v", "mkv", "ts", "m2ts", "mts",
                            "avi", "asf", "wmv", "flv", "nut", "MP4", "Mkv"}) {
        const std::string path = TempPath(std::string("both.") + ext);
        RecordASecond(path);
        ExpectBothStreamsPlayBack(path, ext);
        std::filesystem::remove(path);
    }
}

// The file at the path is replaced only once a frame is encoded: a writer that
// has had samples but no encoded frame yet (less sound than one AAC frame) and
// ends without completing, as when the program ends with an error, leaves the
// earlier file as it was.
TEST(VideoWriter, TheEarlierFileStaysUntilAFrameIsEncoded) {
    const std::string path = TempPath("until-encoded.mp4");
    const std::string kept = "an earlier recording, kept\n";
    std::ofstream(path, std::ios::binary) << kept;
    {
        auto writer = StartRecording(path, 64, 36, 10, 48000);
        Write(*writer, 1, std::vector<uint8_t>(100 * 4), 0, 20833);
        EXPECT_EQ(FileBytes(path), kept);
    }
    EXPECT_EQ(FileBytes(path), kept);
    std::filesystem::remove(path);
}

namespace {

// The reading end of a named pipe, opened before the writer comes (without
// waiting for it), reading everything on a thread once started.
class PipeReader {
public:
    explicit PipeReader(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
        EXPECT_GE(fd_, 0) << path;
    }
    ~PipeReader() {
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_);
    }
    // Reads until every writer has gone; call once a writer has the pipe open.
    void Start() {
        fcntl(fd_, F_SETFL, 0);
        thread_ = std::thread([this] {
            char buffer[65536];
            for (;;) {
                const ssize_t n = read(fd_, buffer, sizeof buffer);
                if (n > 0)
                    bytes_.append(buffer, size_t(n));
                else if (n < 0 && errno == EINTR)
                    continue;
                else
                    return;
            }
        });
    }
    std::string Finish() {
        thread_.join();
        return bytes_;
    }

private:
    int fd_;
    std::thread thread_;
    std::string bytes_;
};

}  // namespace

// A named pipe takes a recording in a container written front to back (MPEG-TS,
// Matroska), which its reader gets whole; one that must seek back (MP4) is
// refused before the start, and a pipe that nobody reads is refused at once
// instead of waiting for a reader. The pipe stays a pipe. A terminal is taken
// for what it is too.
TEST(VideoWriter, PipesAndDevices) {
    for (const char* ext : {"ts", "mkv"}) {
        const std::string path = TempPath(std::string("pipe.") + ext);
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        PipeReader reader(path);
        auto writer = StartRecording(path, 64, 36, 10, 48000);
        reader.Start();
        const uint8_t c[3] = {10, 200, 30};
        for (int k = 0; k < 10; ++k) {
            Write(*writer, 0, TwoTone(64, 36, c, c), k * 1000000, 1000000);
            Write(*writer, 1, std::vector<uint8_t>(4800 * 4), k * 1000000, 1000000);
        }
        writer->Finalize();
        writer.reset();
        const std::string copy = TempPath(std::string("from-pipe.") + ext);
        std::ofstream(copy, std::ios::binary) << reader.Finish();
        ExpectBothStreamsPlayBack(copy, ext);
        struct stat st {};
        EXPECT_TRUE(stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << ext;
        std::filesystem::remove(path);
        std::filesystem::remove(copy);
    }

    const std::string mp4 = TempPath("pipe.mp4");
    ASSERT_EQ(mkfifo(mp4.c_str(), 0600), 0);
    {
        PipeReader reader(mp4);
        EXPECT_EQ(ErrorOf([&] { StartRecording(mp4, 64, 36, 10, 48000); }),
                  "BeginWriting failed: 0xC00D36C4: the mp4 container needs a file it can seek in, not a pipe or a "
                  "terminal: " + mp4);
        reader.Start();
        EXPECT_EQ(reader.Finish(), "");  // the reader sees the end, and nothing before it
    }
    // Nobody reads: refused while the writer is made, without waiting.
    EXPECT_EQ(ErrorOf([&] { StartRecording(mp4, 64, 36, 10, 48000); }),
              "CreateSinkWriterFromURL failed: 0x800700E9: cannot create " + mp4 +
                  ": no program reads the named pipe (start its reader first)");
    struct stat st {};
    EXPECT_TRUE(stat(mp4.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
    std::filesystem::remove(mp4);

    // A terminal cannot seek either; a device that can (the null device) takes MP4.
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    const std::string tty = TempPath("terminal.mp4");
    std::filesystem::create_symlink(ptsname(terminal), tty);
    EXPECT_EQ(ErrorOf([&] { StartRecording(tty, 64, 36, 10, 48000); }),
              "BeginWriting failed: 0xC00D36C4: the mp4 container needs a file it can seek in, not a pipe or a "
              "terminal: " + tty);
    close(terminal);
    std::filesystem::remove(tty);
    const std::string null = TempPath("null.mp4");
    std::filesystem::create_symlink("/dev/null", null);
    RecordASecond(null);
    EXPECT_TRUE(std::filesystem::is_symlink(null));
    std::filesystem::remove(null);
}

// Paths where no recording can be made are refused while the writer is made,
// each with its reason, leaving everything as it was; the paths around them that
// can take one (links to files or to new files, other file systems) still do.
TEST(VideoWriter, PathsFollowLinksAndRefuseTheKernelsFileSystems) {
    namespace fs = std::filesystem;
    const std::string base = TempPath("paths");
    fs::create_directories(base + "/folder");
    auto link = [&](const std::string& target, const std::string& name) {
        fs::create_symlink(target, base + "/" + name);
        return base + "/" + name;
    };
    const std::string create = "CreateSinkWriterFromURL failed: ";
    struct Refused {
        std::string path, expected;
    };
    std::vector<Refused> refused = {
        // A link into a folder that does not exist, directly or through another link.
        {link(base + "/nowhere/deeper/x.mp4", "dangling.mp4"),
         create + "0x80070003: cannot create " + base + "/dangling.mp4: No such file or directory"},
        {link("dangling.mp4", "chain.mp4"),
         create + "0x80070003: cannot create " + base + "/chain.mp4: No such file or directory"},
        {link("loop.mp4", "loop.mp4"),
         create + "0x80004005: cannot create " + base + "/loop.mp4: Too many levels of symbolic links"},
        // The kernel's own file systems, for a new file and through a link to one of theirs.
        {"/proc/velk-recording.mkv",
         create + "0x80070005: cannot create /proc/velk-recording.mkv: it lies in the kernel's procfs, which holds no "
                  "files"},
        {link("/proc/self/comm", "comm.mp4"),
         create + "0x80070005: cannot create " + base + "/comm.mp4: it lies in the kernel's procfs, which holds no "
                  "files"},
    };
    if (fs::exists("/sys/kernel"))  // where the system has its sysfs mounted
        refused.push_back({"/sys/velk-recording.mp4", create + "0x80070005: cannot create /sys/velk-recording.mp4: it "
                                                               "lies in the kernel's sysfs, which holds no files"});
    const std::string name = FileBytes("/proc/self/comm");
    for (const Refused& r : refused) {
        const std::vector<std::string> before = Listing();
        EXPECT_EQ(ErrorOf([&] { StartRecording(r.path, 64, 36, 10, 48000); }), r.expected) << r.path;
        EXPECT_EQ(Listing(), before) << r.path;
    }
    EXPECT_FALSE(fs::exists(base + "/nowhere"));
    EXPECT_TRUE(fs::is_symlink(base + "/dangling.mp4"));
    EXPECT_EQ(FileBytes("/proc/self/comm"), name);
    EXPECT_FALSE(fs::exists("/sys/velk-recording.mp4"));

    // Taken: the recording lands where the links lead, and the links stay links.
    std::ofstream(base + "/folder/real.mp4", std::ios::binary) << "an earlier recording";
    fs::create_directory_symlink(base + "/folder", base + "/folder-link");
    const std::string shm = "/dev/shm/velk-recording-" + std::to_string(getpid()) + ".mp4";
    link("folder/new2.ts", "to-new2.ts");
    struct Taken {
        std::string path, lands;
        bool link;
    };
    std::vector<Taken> taken = {
        {link("folder/real.mp4", "to-file.mp4"), base + "/folder/real.mp4", true},
        {link(base + "/folder/new.mkv", "to-new.mkv"), base + "/folder/new.mkv", true},
        {link("to-new2.ts", "chain-to-new.ts"), base + "/folder/new2.ts", true},
        {base + "/folder-link/through.mp4", base + "/folder/through.mp4", false},
    };
    if (fs::is_directory("/dev/shm")) taken.push_back({shm, shm, false});  // another file system (tmpfs)
    for (const Taken& t : taken) {
        RecordASecond(t.path);
        ExpectBothStreamsPlayBack(t.lands, t.path);
        EXPECT_EQ(fs::is_symlink(t.path), t.link) << t.path;
    }
    fs::remove(shm);
    fs::remove_all(base);
}
