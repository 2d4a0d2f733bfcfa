// The 2D layer on its own: pictures in memory, images, SVG.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/com_streams.h"
#include "host/errors.h"
#include "host/texture_table.h"
#include "textures/canvas.h"
#include "textures/canvas_linux_impl.h"
#include "textures/textures.h"
#include "texture_fixtures.h"

using velk::ByteStream;
using velk::Textures;
using velk::canvas::Canvas;
using velk::canvas::Image;
using velk::canvas::PaintPicture;
using velk::canvas::Picture;

namespace {

std::span<const uint8_t> Bytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

struct Bgra {
    int b, g, r, a;
    bool operator==(const Bgra&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Bgra& p) {
    return o << "(B" << p.b << " G" << p.g << " R" << p.r << " A" << p.a << ")";
}
Bgra At(const Picture& p, uint32_t x, uint32_t y) {
    const uint8_t* t = p.Texel(x, y);
    return {t[0], t[1], t[2], t[3]};
}

Picture DrawImage(const std::vector<uint8_t>& png) {
    ByteStream stream(png);
    auto image = Image::Decode(stream);
    return PaintPicture(image->Width(), image->Height(), [&](Canvas& c) { Textures::PaintImage(c, *image); });
}

// Two pixels, (10, 20, 30) and (200, 100, 50): one bottom-up BMP row, padded.
std::vector<uint8_t> TwoPixelBmp() {
    return {'B', 'M', 62, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,  // file header
            40, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0,
            8, 0, 0, 0, 0x13, 0x0B, 0, 0, 0x13, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
            30, 20, 10, 50, 100, 200, 0, 0};
}

// The same two pixels as the first frame of a two-frame GIF whose second frame
// swaps them.
std::vector<uint8_t> TwoPixelGif() {
    const std::vector<uint8_t> frameControl = {0x21, 0xF9, 4, 0, 10, 0, 0, 0};
    const std::vector<uint8_t> descriptor = {0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0};
    std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 2, 0, 1, 0, 0x80, 0, 0, 10, 20, 30, 200, 100, 50};
    for (uint8_t first : {0x44, 0x0C}) {  // LZW codes: clear, 0, 1, end; then clear, 1, 0, end
        gif.insert(gif.end(), frameControl.begin(), frameControl.end());
        gif.insert(gif.end(), descriptor.begin(), descriptor.end());
        gif.insert(gif.end(), {2, 2, first, 0x0A, 0});
    }
    gif.push_back(0x3B);
    return gif;
}

// 16 x 8 pixels of (200, 100, 50) as a JPEG of the highest quality.
std::vector<uint8_t> FlatJpeg() {
    GdkPixbuf* flat = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 16, 8);
    gdk_pixbuf_fill(flat, 0xC8643200u);
    gchar* jpeg = nullptr;
    gsize size = 0;
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(flat, &jpeg, &size, "jpeg", nullptr, "quality", "100", nullptr));
    g_object_unref(flat);
    std::vector<uint8_t> bytes(jpeg, jpeg + size);
    g_free(jpeg);
    return bytes;
}

}  // namespace

TEST(Canvas, StartsTransparentBlackAndSizeLimits) {
    Picture p = PaintPicture(3, 2, [](Canvas&) {});
    EXPECT_EQ(p.Width, 3u);
    EXPECT_EQ(p.Height, 2u);
    for (uint8_t v : p.Pixels) EXPECT_EQ(v, 0);
    EXPECT_THROW(PaintPicture(0, 5, [](Canvas&) {}), velk::ComException);
    EXPECT_THROW(PaintPicture(5, 40000, [](Canvas&) {}), velk::ComException);
}

TEST(Canvas, ImagesPixelForPixelAtTheirOwnSize) {
    for (const velk::testing::ImageFixture& f : velk::testing::ImageFixtures()) {
        Picture p = DrawImage(f.Png);
        ASSERT_EQ(p.Width, f.Width) << f.Name;
        ASSERT_EQ(p.Height, f.Height) << f.Name;
        for (const velk::testing::Texel& t : f.Expected)
            EXPECT_EQ(At(p, t.X, t.Y), (Bgra{t.B, t.G, t.R, t.A})) << f.Name << " at " << t.X << ", " << t.Y;
    }
}

TEST(Canvas, PngLayoutsDecodeToPremultipliedBgra) {
    // Two pixels per file; 16-bit samples keep their high byte; a palette's
    // transparency and grey with alpha are premultiplied with rounding; gamma and
    // resolution chunks change no pixel.
    using velk::testing::MakeRawPng;
    const std::vector<uint8_t> gamma1 = {0, 1, 0x86, 0xA0}, dpi300 = {0, 0, 0x2E, 0x23, 0, 0, 0x2E, 0x23, 1};
    struct Case {
        const char* Name;
        std::vector<uint8_t> Png;
        Bgra First, Second;
    } cases[] = {
        {"16-bit RGBA",
         MakeRawPng(2, 1, 16, 6, {{0x12, 0xFF, 0x80, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0x80, 0}}),
         {255, 128, 18, 255}, {0, 0, 128, 128}},
        {"16-bit RGB", MakeRawPng(2, 1, 16, 2, {{0x12, 0xFF, 0x80, 0xFF, 0xFF, 0x00, 0, 0, 0, 0, 0, 9}}),
         {255, 128, 18, 255}, {0, 0, 0, 255}},
        {"16-bit grey", MakeRawPng(2, 1, 16, 0, {{0x12, 0xFF, 0xFF, 0x00}}), {18, 18, 18, 255}, {255, 255, 255, 255}},
        {"16-bit grey and alpha", MakeRawPng(2, 1, 16, 4, {{0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x00}}),
         {128, 128, 128, 255}, {128, 128, 128, 128}},
        {"16-bit RGB with transparency",
         MakeRawPng(2, 1, 16, 2, {{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0, 0, 0, 0, 0, 9}}, {{"tRNS", {0, 0, 0, 0, 0, 9}}}),
         {154, 86, 18, 255}, {0, 0, 0, 0}},
        {"palette with transparency",
         MakeRawPng(2, 1, 8, 3, {{0, 1}}, {{"PLTE", {10, 20, 30, 200, 100, 50}}, {"tRNS", {255, 51}}}),
         {30, 20, 10, 255}, {10, 20, 40, 51}},
        {"2-bit palette", MakeRawPng(2, 1, 2, 3, {{0x1 << 4}}, {{"PLTE", {10, 20, 30, 200, 100, 50}}}),
         {30, 20, 10, 255}, {50, 100, 200, 255}},
        {"grey", MakeRawPng(2, 1, 8, 0, {{77, 255}}), {77, 77, 77, 255}, {255, 255, 255, 255}},
        {"grey and alpha", MakeRawPng(2, 1, 8, 4, {{200, 128, 9, 0}}), {100, 100, 100, 128}, {0, 0, 0, 0}},
        {"RGB with gamma and resolution",
         MakeRawPng(2, 1, 8, 2, {{10, 100, 200, 1, 2, 3}}, {{"gAMA", gamma1}, {"pHYs", dpi300}}),
         {200, 100, 10, 255}, {3, 2, 1, 255}},
        {"RGBA with gamma", MakeRawPng(2, 1, 8, 6, {{255, 255, 255, 64, 10, 20, 30, 255}}, {{"gAMA", {0, 0, 0xB1, 0x8F}}}),
         {64, 64, 64, 64}, {30, 20, 10, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Picture p = DrawImage(c.Png);
        ASSERT_EQ(p.Width, 2u);
        ASSERT_EQ(p.Height, 1u);
        EXPECT_EQ(At(p, 0, 0), c.First);
        EXPECT_EQ(At(p, 1, 0), c.Second);
    }
}

TEST(Canvas, SixteenBitPngsGiveTheBytesOfTheirHighBytesWhateverCairoDeliversThem) {
    // Every 16-bit colour sample under a spread of alphas, and every alpha under a
    // spread of samples, as a 16-bit PNG, as the floats that cairo 1.17.2 and later
    // decode that PNG to, and as the 8-bit PNG of the samples' high bytes: all
    // three give the same pixels.
    using velk::testing::MakeRawPng;
    std::vector<std::pair<unsigned, unsigned>> samples;  // colour, alpha
    for (unsigned a : {0u, 1u, 0xFFu, 0x100u, 0x101u, 0x7FFFu, 0x8000u, 0x80FFu, 0xFEFFu, 0xFF00u, 0xFFFFu})
        for (unsigned v = 0; v < 65536; ++v) samples.emplace_back(v, a);
    for (unsigned v : {0u, 1u, 0x1234u, 0x7F80u, 0x8000u, 0xFF00u, 0xFFFFu})
        for (unsigned a = 0; a < 65536; ++a) samples.emplace_back(v, a);
    const uint32_t width = 4096, height = uint32_t(samples.size() / width);
    ASSERT_EQ(samples.size() % width, 0u);
    auto rgb = [](unsigned v) { return std::array<unsigned, 3>{v, 65535 - v, (v * 7919) & 0xFFFF}; };

    for (const bool alpha : {true, false}) {
        SCOPED_TRACE(alpha ? "RGBA" : "RGB");
        const int channels = alpha ? 4 : 3;
        std::vector<std::vector<uint8_t>> rows16(height), rows8(height);
        std::vector<float> floats(samples.size() * channels);
        for (size_t i = 0; i < samples.size(); ++i) {
            const auto [v, a] = samples[i];
            const float alphaF = alpha ? float(a) / 65535.f : 1.f;
            std::array<unsigned, 4> s16 = {rgb(v)[0], rgb(v)[1], rgb(v)[2], a};
            for (int c = 0; c < channels; ++c) {
                rows16[i / width].insert(rows16[i / width].end(), {uint8_t(s16[c] >> 8), uint8_t(s16[c])});
                rows8[i / width].push_back(uint8_t(s16[c] >> 8));
                floats[i * channels + c] = c == 3 ? alphaF : float(s16[c]) / 65535.f * (alpha ? alphaF : 1.f);
            }
        }
        const uint8_t type = alpha ? 6 : 2;
        const Picture expected = DrawImage(MakeRawPng(width, height, 8, type, rows8));
        const Picture decoded = DrawImage(MakeRawPng(width, height, 16, type, rows16));
        std::vector<uint8_t> converted(samples.size() * 4);
        velk::canvas::FloatPixelsToArgb32(reinterpret_cast<const uint8_t*>(floats.data()), int(width * channels * 4),
                                          alpha, int(width), int(height), converted.data(), int(width * 4));
        ASSERT_EQ(expected.Width, width);
        size_t decodedWrong = 0, convertedWrong = 0;
        for (size_t i = 0; i < samples.size(); ++i) {
            const Bgra want = At(expected, uint32_t(i % width), uint32_t(i / width));
            const Bgra got = At(decoded, uint32_t(i % width), uint32_t(i / width));
            const uint8_t* t = &converted[i * 4];
            const Bgra made{t[0], t[1], t[2], t[3]};
            if (got != want && decodedWrong++ < 5)
                ADD_FAILURE() << "16-bit PNG, colour " << samples[i].first << " alpha " << samples[i].second << ": "
                              << got << " instead of " << want;
            if (made != want && convertedWrong++ < 5)
                ADD_FAILURE() << "floats, colour " << samples[i].first << " alpha " << samples[i].second << ": "
                              << made << " instead of " << want;
        }
        EXPECT_EQ(decodedWrong, 0u);
        EXPECT_EQ(convertedWrong, 0u);
    }
}

TEST(Canvas, OtherImageFormatsAreRecognisedFromTheirBytes) {
    // The same two pixels, (10, 20, 30) and (200, 100, 50), as BMP and as the
    // first frame of a two-frame GIF whose second frame swaps them.
    const std::vector<uint8_t> bmp = TwoPixelBmp(), gif = TwoPixelGif();
    for (const auto& [name, bytes] : {std::pair{"BMP", bmp}, std::pair{"GIF", gif}}) {
        SCOPED_TRACE(name);
        Picture p = DrawImage(bytes);
        ASSERT_EQ(p.Width, 2u);
        ASSERT_EQ(p.Height, 1u);
        EXPECT_EQ(At(p, 0, 0), (Bgra{30, 20, 10, 255}));
        EXPECT_EQ(At(p, 1, 0), (Bgra{50, 100, 200, 255}));
    }

    // A JPEG of one flat colour comes back within its compression's error.
    Picture p = DrawImage(FlatJpeg());
    ASSERT_EQ(p.Width, 16u);
    ASSERT_EQ(p.Height, 8u);
    Bgra c = At(p, 7, 3);
    EXPECT_NEAR(c.b, 50, 2);
    EXPECT_NEAR(c.g, 100, 2);
    EXPECT_NEAR(c.r, 200, 2);
    EXPECT_EQ(c.a, 255);
}

// The format is found from the bytes alone: with the shared MIME database out of
// reach (an empty XDG_DATA_DIRS and XDG_DATA_HOME) every format decodes, and with
// no file descriptor left the shipped pictures (PNG) still do. In a process of its
// own, started with that environment, since GLib reads the data directories once.
TEST(Canvas, ImagesDecodeWithoutTheMimeDatabaseOrFreeDescriptors) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::filesystem::path empty =
        std::filesystem::temp_directory_path() /
        ("velk-no-mime-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    std::filesystem::create_directories(empty);
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const std::string savedDirs = dataDirs ? dataDirs : "", savedHome = dataHome ? dataHome : "";
    setenv("XDG_DATA_DIRS", empty.c_str(), 1);
    setenv("XDG_DATA_HOME", empty.c_str(), 1);
    EXPECT_EXIT(
        {
            try {
                // The show's pictures, as the texture table names them.
                std::vector<std::vector<uint8_t>> pictures;
                for (const velk::TextureEntry& e : velk::TextureTable::CreationOrder()) {
                    if (e.Source != velk::TextureSource::Image) continue;
                    const std::string path = std::string(VELK_SOURCE_DIR) + "/Artifacts/Graphics/" + e.Content;
                    std::ifstream in(path, std::ios::binary);
                    pictures.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
                    if (pictures.back().empty()) {
                        std::fprintf(stderr, "%s cannot be read\n", path.c_str());
                        std::_Exit(1);
                    }
                }
                if (pictures.empty()) {
                    std::fprintf(stderr, "the texture table has no pictures\n");
                    std::_Exit(1);
                }
                for (const velk::testing::ImageFixture& f : velk::testing::ImageFixtures()) pictures.push_back(f.Png);
                for (const std::vector<uint8_t>& other : {TwoPixelBmp(), TwoPixelGif()}) {
                    Picture p = DrawImage(other);
                    if (p.Width != 2 || At(p, 1, 0) != Bgra{50, 100, 200, 255}) {
                        std::fprintf(stderr, "a BMP or GIF decoded wrongly\n");
                        std::_Exit(1);
                    }
                }
                if (DrawImage(FlatJpeg()).Width != 16) {
                    std::fprintf(stderr, "the JPEG decoded wrongly\n");
                    std::_Exit(1);
                }
                // The lowest free descriptor becomes the limit: none can be opened.
                int lowest = dup(0);
                close(lowest);
                struct rlimit limit;
                getrlimit(RLIMIT_NOFILE, &limit);
                limit.rlim_cur = rlim_t(lowest);
                setrlimit(RLIMIT_NOFILE, &limit);
                for (const std::vector<uint8_t>& picture : pictures) {
                    ByteStream stream(picture);
                    Image::Decode(stream, "a picture");
                }
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s\n", e.what());
                std::_Exit(1);
            }
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    if (dataDirs) setenv("XDG_DATA_DIRS", savedDirs.c_str(), 1); else unsetenv("XDG_DATA_DIRS");
    if (dataHome) setenv("XDG_DATA_HOME", savedHome.c_str(), 1); else unsetenv("XDG_DATA_HOME");
    std::filesystem::remove_all(empty);
}

TEST(Canvas, DecodingErrorsSayWhatWentWrong) {
    struct Case {
        const char* Name;
        std::string Bytes;
        const char* Says;
    } cases[] = {
        {"no bytes", "", "not an image"},
        {"text", "no image", "not an image"},
        {"a PNG signature alone", std::string("\x89PNG\r\n\x1a\n", 8), "PNG"},
        {"a PNG cut off before its end", std::string(), "PNG"},
    };
    // Noise does not compress, so the image data runs to the last chunk.
    std::vector<uint8_t> png = velk::testing::MakePng(64, 64, CAIRO_FORMAT_RGB24, [](cairo_t* cr) {
        for (int i = 0; i < 64 * 64; ++i) {
            cairo_set_source_rgb(cr, (i * 37 % 101) / 100.0, (i * 53 % 97) / 96.0, (i * 71 % 89) / 88.0);
            cairo_rectangle(cr, i % 64, i / 64, 1, 1);
            cairo_fill(cr);
        }
    });
    cases[3].Bytes.assign(png.begin(), png.end() - 200);
    for (const Case& c : cases) {
        ByteStream stream(Bytes(c.Bytes));
        try {
            Image::Decode(stream);
            ADD_FAILURE() << c.Name << " decoded";
        } catch (const velk::ComException& e) {
            std::string what = e.what();
            EXPECT_NE(what.find(c.Says), std::string::npos) << c.Name << ": " << what;
            EXPECT_EQ(what.find("out of memory"), std::string::npos) << c.Name << ": " << what;
        }
    }
    try {
        PaintPicture(10, 10, [&](Canvas& cv) { Textures::PaintSvg(cv, Bytes("<svg"), {10, 10}); });
        ADD_FAILURE() << "a broken SVG drew";
    } catch (const velk::ComException& e) {
        std::string what = e.what();
        ASSERT_FALSE(what.empty());
        EXPECT_NE(what.back(), '\n') << what;
    }
}

TEST(Canvas, BytesThatAreNoImageFailToDecode) {
    for (const std::string& bytes : velk::testing::NoImages()) {
        ByteStream stream(Bytes(bytes));
        EXPECT_THROW(Image::Decode(stream), velk::ComException);
    }
}

TEST(Canvas, SvgRootSizeDecidesWhereTheDocumentDraws) {
    VELK_SKIP_WITHOUT_SVG_DOCUMENTS();
    // A root of no size or a percentage one is fitted into the viewport (its viewBox
    // scaled uniformly and centred); an absolute size is drawn at that size from the
    // top left corner, whatever the viewport. The viewBox is 2:1 and its left half
    // an opaque red square, so the red box shows where and how large it was drawn.
    const std::string square = "<rect x=\"10\" y=\"10\" width=\"1\" height=\"1\" fill=\"#ff0000\"/>";
    struct Case {
        const char* root;        // attributes of the root besides xmlns
        uint32_t width, height;  // the viewport and picture
        uint32_t x0, y0, x1, y1;  // the red box, end exclusive
    } cases[] = {
        {"viewBox=\"10 10 2 1\"", 200, 100, 0, 0, 100, 100},                   // none: fitted
        {"viewBox=\"10 10 2 1\"", 200, 200, 0, 50, 100, 150},                  // fitted and centred
        {"width=\"100%\" height=\"100%\" viewBox=\"10 10 2 1\"", 200, 100, 0, 0, 100, 100},
        {"width=\"50%\" height=\"100%\" viewBox=\"10 10 2 1\"", 200, 100, 0, 25, 50, 75},
        {"width=\"100\" height=\"50\" viewBox=\"10 10 2 1\"", 200, 100, 0, 0, 50, 50},       // absolute
        {"width=\"100px\" height=\"50px\" viewBox=\"10 10 2 1\"", 200, 200, 0, 0, 50, 50},
        {"width=\"1in\" height=\"0.5in\" viewBox=\"10 10 2 1\"", 200, 100, 0, 0, 48, 48},    // 96 px per inch
        {"width=\"25.4mm\" height=\"12.7mm\" viewBox=\"10 10 2 1\"", 200, 100, 0, 0, 48, 48},
        {"style=\"font-size:10px\" width=\"10em\" height=\"5em\" viewBox=\"10 10 2 1\"", 200, 100, 0, 0, 50, 50},
        {"width=\"100\" height=\"100%\" viewBox=\"10 10 2 1\"", 200, 100, 0, 25, 50, 75},  // mixed
    };
    for (const Case& c : cases) {
        const std::string svg = std::string("<svg xmlns=\"http://www.w3.org/2000/svg\" ") + c.root + ">" + square + "</svg>";
        Picture p = PaintPicture(c.width, c.height, [&](Canvas& cv) {
            Textures::PaintSvg(cv, Bytes(svg), {float(c.width), float(c.height)});
        });
        int wrong = 0;
        for (uint32_t y = 0; y < c.height; ++y)
            for (uint32_t x = 0; x < c.width; ++x) {
                bool red = x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1;
                if (At(p, x, y) != (red ? Bgra{0, 0, 255, 255} : Bgra{0, 0, 0, 0}) && wrong++ < 3)
                    ADD_FAILURE() << c.root << " in " << c.width << " x " << c.height << ": " << At(p, x, y) << " at "
                                  << x << ", " << y;
            }
    }
    // A root box of another aspect: 8 x 2 holds the 2:1 viewBox at 4 x 2, centred across.
    const std::string odd = std::string("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"2\" "
                                        "viewBox=\"10 10 2 1\">") + square + "</svg>";
    Picture q = PaintPicture(20, 10, [&](Canvas& cv) { Textures::PaintSvg(cv, Bytes(odd), {20, 10}); });
    EXPECT_EQ(At(q, 1, 0), (Bgra{0, 0, 0, 0}));
    EXPECT_EQ(At(q, 2, 0), (Bgra{0, 0, 255, 255}));
    EXPECT_EQ(At(q, 3, 1), (Bgra{0, 0, 255, 255}));
    EXPECT_EQ(At(q, 4, 0), (Bgra{0, 0, 0, 0}));
    EXPECT_EQ(At(q, 2, 2), (Bgra{0, 0, 0, 0}));

    EXPECT_THROW(PaintPicture(10, 10, [&](Canvas& c) { Textures::PaintSvg(c, Bytes("<svg"), {10, 10}); }),
                 velk::ComException);
}
