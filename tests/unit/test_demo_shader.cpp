// The shipped demo shader and its settings file: layout of the source, the
// timeline the settings give the finale, and (against the real GL device, so with
// an X display) what the renderer compiles and draws from them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "demo_timeline.h"
#include "scene_frames.h"
#include "host/content.h"
#include "render/renderer.h"
#include "render/shader_settings.h"

using namespace velk;
namespace fs = std::filesystem;

namespace {

std::string ReadSource(const std::string& name) {
    const char* dir = std::getenv("VELK_SOURCE_DIR");
    std::string path = std::string(dir ? dir : VELK_SOURCE_DIR) + "/" + name;
    std::ifstream file(path, std::ios::binary);
    EXPECT_TRUE(file) << "can't read " << path;
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(DemoShaderTest, SourceIsPlainAsciiWithOneMarkerLine) {
    std::string source = ReadSource("Shaders/demo.hlsl");
    for (size_t i = 0; i < source.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(source[i]);
        ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << "byte " << int(c) << " at offset " << i;
    }
    ASSERT_FALSE(source.empty());
    EXPECT_EQ(source.back(), '\n');

    std::vector<std::string> lines = Lines(source);
    int markerLines = 0;
    for (const std::string& line : lines)
        if (line.find(ShaderSettings::Marker) != std::string::npos) {
            ++markerLines;
            EXPECT_EQ(line, "//@settings");
        }
    EXPECT_EQ(markerLines, 1);

    // The settings go in without moving any later line.
    std::string spliced = ShaderSettings::Apply(source, ReadSource("Shaders/demo.hlsl.json"));
    EXPECT_EQ(Lines(spliced).size(), lines.size());
}

// Resources first, then the marker, then everything that may use the settings,
// each function after the functions it calls.
TEST(DemoShaderTest, DeclarationsStandInTheirOrder) {
    std::string source = ReadSource("Shaders/demo.hlsl");

    const std::vector<std::string> textures = {
        "Logo",       "Title",    "Tumlo",    "Q9",     "Vispel",   "TumloCaption", "Q9Caption",
        "VispelCaption", "Scrolltext", "ScrollUp", "ScrollDown", "DataVelk", "Verse1", "Verse2",
        "Verse3",     "Verse4",   "Velkt",    "Credits1", "Credits2", "Picture"};
    std::vector<std::string> order = {"cbuffer Globals : register(b0)"};
    for (size_t i = 0; i < textures.size(); ++i)
        order.push_back("Texture2D " + textures[i] + " : register(t" + std::to_string(i) + ");");
    order.push_back("SamplerState ClampSampler : register(s0);");
    order.push_back("\n//@settings\n");
    order.push_back("static const float PI = 3.14159265;");
    const char* functions[] = {
        "VSMain", "rot", "hash", "noise", "fbm", "textureUV", "over", "paintWobble", "paintCoverage",
        "wornText", "stamp", "emblemTiles", "tileSize",
        "intro", "ease", "rotozoom", "glitchRandom", "verse", "verses", "roundedBottom", "crewMember", "crew",
        "q9ZoomView",
        "tunnelTexel", "tunnelCentre", "tunnelBend", "tunnel", "smallTunnel", "portals", "metaballs",
        "plasma", "scroller", "scrollWritten", "columnSize", "columnWritten", "columnScroller", "scrollers",
        "plasmaOutStart", "canStart", "canEnd", "velktStart", "velktOutStart", "pictureStart",
        "creditsOutStart", "finalFadeStart", "demoEnd", "EndTime",
        "canFinale", "credit", "picture", "velkt", "PSMain"};
    for (const char* f : functions) order.push_back(std::string(" ") + f + "(");

    size_t at = 0;
    for (const std::string& item : order) {
        // A function counts where it is defined: its name at the start of a line's
        // declaration, after the return type.
        size_t found = item.back() == '(' ? std::string::npos : source.find(item, at);
        if (item.back() == '(') {
            std::regex definition("\\n[A-Za-z0-9_]+" + std::regex_replace(item, std::regex("\\("), "\\("));
            std::smatch m;
            std::string rest = source.substr(at);
            if (std::regex_search(rest, m, definition)) found = at + m.position(0);
        }
        ASSERT_NE(found, std::string::npos) << "'" << item << "' missing or out of order";
        at = found + 1;
    }
    // PSMain is the last function.
    EXPECT_EQ(source.find("\n}\n", source.find("PSMain(")), source.size() - 3);
}

// The timeline's chain against the finale's stated length, on the finale's
// timings as the settings file first shipped them (a fixture, so that an edit of
// the file's timings passes): the final fade starts 17.4 s and the demo ends 19.9 s
// after the plasma starts fading out.
TEST(DemoShaderTest, TimelineGivesTheFinaleItsLength) {
    velk::test::DemoTimeline timeline(R"({
        "Scrollers": {
            "SCROLL_START": "90:433", "SCROLL_SPEED": 0.45, "SCROLL_HEIGHT": 0.17,
            "SCROLL_LEAD": 4.65, "SCROLL_DOWN_LEAD": 10.0, "PLASMA_OUT": 2.5,
        },
        "Finale": {
            "CAN_DELAY": 0.5,
            "CAN_HOPS": [[1.25, 0.30, 0.55, 1.1], [0.30, -0.15, 0.30, 0.75], [-0.15, 0.20, 0.22, 0.65],
                         [0.20, -0.05, 0.12, 0.5], [-0.05, -1.30, 0.50, 1.2]],
            "VELKT_DELAY": 0.3, "VELKT_FADE": 1.2, "VELKT_HOLD": 2.0, "VELKT_OUT": 1.0, "PICTURE_FADE": 1.2,
            "CREDIT_HOLD": 2.0, "CREDIT_OUT": 1.0, "PICTURE_HOLD": 1.5, "FINAL_FADE": 2.5,
        },
    })");

    // Sizes of a scroll line and its two columns, in texels.
    const double ws = 14000, hs = 170, hu = 5200, hd = 4800;
    velk::test::DemoEnd end = timeline.End(ws, hs, hu, hd);
    EXPECT_NEAR(end.PlasmaOutStart, 90.433 + (ws + hu + hd) / hs * 0.17 / 0.45 - 4.65 - 10 + 1 / 0.45, 1e-9);
    EXPECT_NEAR(end.FinalFadeStart - end.PlasmaOutStart, 17.4, 1e-9);
    EXPECT_NEAR(end.DemoEnd - end.PlasmaOutStart, 19.9, 1e-9);
}

// A temporary source tree holding the shipped shader and a settings text, and a
// windowless renderer on it with twenty blank textures whose sizes the test picks.
class DemoShaderRender : public ::testing::Test {
protected:
    // Texel sizes of the three scroll texts (t8, t9, t10); the others are 64 x 32.
    struct ScrollSizes {
        uint32_t LineWidth, LineHeight, UpWidth, UpHeight, DownWidth, DownHeight;
    };
    static constexpr ScrollSizes kSizes = {8190, 170, 150, 8200, 150, 7600};

    fs::path Root;

    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
        Root = fs::temp_directory_path() /
               ("velk-demo-shader-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(Root);
        fs::create_directories(Root / "Shaders");
        std::ofstream(Root / "Shaders" / "demo.hlsl", std::ios::binary) << ReadSource("Shaders/demo.hlsl");
        Content::InitializeForTest(Root.string(), EmbeddedStore());
    }
    void TearDown() override {
        Content::InitializeForTest(std::nullopt, EmbeddedStore());
        if (!Root.empty()) fs::remove_all(Root);
    }

    // A renderer on the settings text, its textures bound; no errors on the way.
    std::unique_ptr<Renderer> Load(const std::string& settings, const ScrollSizes& sizes = kSizes) {
        std::ofstream(Root / "Shaders" / "demo.hlsl.json", std::ios::binary) << settings;
        ::testing::internal::CaptureStderr();
        auto r = std::make_unique<Renderer>(0, 1, 1);
        std::string errors = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(errors, "");
        for (uint32_t slot = 0; slot < 20; ++slot) {
            uint32_t w = 64, h = 32;
            if (slot == 8) w = sizes.LineWidth, h = sizes.LineHeight;
            if (slot == 9) w = sizes.UpWidth, h = sizes.UpHeight;
            if (slot == 10) w = sizes.DownWidth, h = sizes.DownHeight;
            gpu::Texture2DDesc desc;
            desc.Width = w;
            desc.Height = h;
            desc.BindFlags = gpu::BindShaderResource;
            auto texture = r->Device->CreateTexture2D(desc);
            std::vector<uint8_t> clear(size_t(w) * h * 4, 0);
            r->Context->UpdateSubresource(*texture, 0, clear.data(), w * 4);
            r->TextureViews.push_back(r->Device->CreateShaderResourceView(texture));
        }
        return r;
    }
};

// The settings of a settings text in document order, each with its section (the
// name of the root member it stands in, if any), its key and its value as written:
// edited as a list and written back as JSON, without the comments.
struct SettingList {
    struct Entry {
        std::optional<std::string> Section;
        std::string Key;
        std::string Value;
    };
    std::vector<Entry> Entries;

    explicit SettingList(const std::string& text) {
        const JsonElement root = JsonReader::Parse(text);
        for (const JsonMember& member : root.Members) {
            if (member.Value.Kind != JsonKind::Object) {
                Entries.push_back({std::nullopt, member.Name, std::string(member.Value.RawText)});
                continue;
            }
            for (const JsonMember& setting : member.Value.Members)
                Entries.push_back({member.Name, setting.Name, std::string(setting.Value.RawText)});
        }
    }

    // The place of the setting named `name` (the key's last word); an error when
    // there is none, so that a test looking for it fails instead of passing idly.
    size_t Find(const std::string& name) const {
        for (size_t i = 0; i < Entries.size(); ++i) {
            const std::string& key = Entries[i].Key;
            if (key.substr(key.rfind(' ') + 1) == name) return i;
        }
        throw std::runtime_error("no setting " + name + " in the settings file");
    }

    std::string Text() const {
        auto quote = [](const std::string& s) {
            std::string out = "\"";
            for (char c : s) {
                if (c == '"' || c == '\\') out += '\\';
                out += c;
            }
            return out + "\"";
        };
        std::string out = "{\n";
        for (size_t i = 0; i < Entries.size(); ++i) {
            const Entry& e = Entries[i];
            const bool opens = e.Section && (i == 0 || Entries[i - 1].Section != e.Section);
            const bool closes = e.Section && (i + 1 == Entries.size() || Entries[i + 1].Section != e.Section);
            if (opens) out += quote(*e.Section) + ": {\n";
            out += quote(e.Key) + ": " + e.Value + ",\n";
            if (closes) out += "},\n";
        }
        return out + "}\n";
    }
};

// The settings text with the value of one setting replaced.
std::string WithSetting(const std::string& settings, const std::string& name, const std::string& value) {
    SettingList list(settings);
    list.Entries[list.Find(name)].Value = value;
    return list.Text();
}

std::string Number(double value) {
    std::ostringstream text;
    text.precision(9);
    text << value;
    return text.str();
}

TEST_F(DemoShaderRender, CompilesEveryEntryPoint) {
    auto r = Load(ReadSource("Shaders/demo.hlsl.json"));
    EXPECT_TRUE(r->VertexShader);
    EXPECT_TRUE(r->PixelShader);
    EXPECT_TRUE(r->EndTimeShader);
    r->Dispose();
}

// Whether the text names `word` as an identifier outside its comments.
bool NamesOutsideComments(const std::string& text, const std::string& word) {
    auto isWordChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    for (size_t at = 0; at < text.size();) {
        if (text.compare(at, 2, "//") == 0) {
            at = text.find('\n', at);
        } else if (text.compare(at, 2, "/*") == 0) {
            at = text.find("*/", at + 2);
            if (at != std::string::npos) at += 2;
        } else if (isWordChar(text[at])) {
            size_t end = at;
            while (end < text.size() && isWordChar(text[end])) ++end;
            if (text.compare(at, end - at, word) == 0 && end - at == word.size()) return true;
            at = end;
        } else {
            ++at;
        }
        if (at == std::string::npos) break;
    }
    return false;
}

// The spliced source fails to compile when the settings leave out a constant the
// shader uses, or name one in an expression before its own entry.
TEST(DemoShaderCompile, SettingsTheShaderNeedsMustComeFirst) {
    std::string shader = ReadSource("Shaders/demo.hlsl");
    const std::string body = shader.substr(shader.find(ShaderSettings::Marker) + ShaderSettings::Marker.size());
    const SettingList settings(ReadSource("Shaders/demo.hlsl.json"));
    ASSERT_FALSE(settings.Entries.empty());
    auto nameOf = [](const SettingList::Entry& e) { return e.Key.substr(e.Key.rfind(' ') + 1); };
    // The first setting the shader's code names, left out.
    SettingList leftOut = settings;
    auto used = std::find_if(leftOut.Entries.begin(), leftOut.Entries.end(),
                             [&](const SettingList::Entry& e) { return NamesOutsideComments(body, nameOf(e)); });
    ASSERT_NE(used, leftOut.Entries.end()) << "the shader uses no setting";
    const std::string usedName = nameOf(*used);
    leftOut.Entries.erase(used);
    // A setting ahead of the first one that names it.
    SettingList early = settings;
    early.Entries.insert(early.Entries.begin(), {settings.Entries[0].Section, "EARLY_PROBE",
                                                 "\"" + nameOf(settings.Entries[0]) + "\""});
    struct Case {
        std::string what;
        std::string settings;
    } cases[] = {
        {usedName + " left out", leftOut.Text()},
        {"a setting naming " + nameOf(settings.Entries[0]) + " before it", early.Text()},
    };
    for (const Case& c : cases) {
        std::string source = ShaderSettings::Apply(shader, c.settings);
        ::testing::internal::CaptureStderr();
        auto code = Renderer::Compile(source, "PSMain", "ps_5_0", std::nullopt);
        std::string errors = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(code.has_value()) << c.what;
        EXPECT_NE(errors.find("demo.hlsl"), std::string::npos) << c.what << ": " << errors;
    }
}

// Before the logo fades in the screen is the plain key colour, the settings' VELK,
// whether written as a colour or as an expression: the expected colour is what a
// pixel shader of the settings alone draws for pow(VELK, 1 / 2.2).
TEST_F(DemoShaderRender, OpensOnThePlainKeyColour) {
    const std::string settings = ReadSource("Shaders/demo.hlsl.json");
    const std::string shader = ReadSource("Shaders/demo.hlsl");
    const size_t marker = shader.find(ShaderSettings::Marker);
    ASSERT_NE(marker, std::string::npos);
    const std::string keyShader =
        shader.substr(0, marker + ShaderSettings::Marker.size()) +
        "\nfloat4 KeyColour(float4 position : SV_Position) : SV_Target { return float4(pow(VELK, 1 / 2.2), 1); }\n";
    auto keyCode = Renderer::Compile(ShaderSettings::Apply(keyShader, settings), "KeyColour", "ps_5_0", std::nullopt);
    ASSERT_TRUE(keyCode.has_value()) << "no float3 setting VELK";
    auto r = Load(settings);
    const std::vector<uint8_t> key = test::SceneFrames(*r, 1, 1).Draw(*r->Device->CreatePixelShader(*keyCode), 0.5f);
    const int red = key[2], green = key[1], blue = key[0];
    for (auto [w, h] : {std::pair<uint32_t, uint32_t>{64, 36}, {37, 23}}) {
        std::vector<uint8_t> frame = test::SceneFrames(*r, w, h).Draw(*r->PixelShader, 0.5f);
        int worst = 0;
        for (size_t i = 0; i < frame.size(); i += 4) {
            worst = std::max({worst, std::abs(frame[i] - blue), std::abs(frame[i + 1] - green),
                              std::abs(frame[i + 2] - red)});
            ASSERT_EQ(frame[i + 3], 255) << "pixel " << i / 4;
        }
        EXPECT_LE(worst, 1) << w << " x " << h;
    }
    r->Dispose();
}

// Every scene writes opaque pixels: times inside each window and at its boundaries.
TEST_F(DemoShaderRender, EveryPixelIsOpaqueInEveryScene) {
    std::string settings = ReadSource("Shaders/demo.hlsl.json");
    test::DemoTimeline timeline(settings);
    test::DemoEnd end = timeline.End(kSizes.LineWidth, kSizes.LineHeight, kSizes.UpHeight, kSizes.DownHeight);
    auto r = Load(settings);
    const float plasmaOut = float(end.PlasmaOutStart + timeline.Value("PLASMA_OUT"));
    const float times[] = {0,     0.5f,  6.6f,  13.9f, 25,         41.233f,        50,       62.6f,
                           75,    82.1f, 95,    plasmaOut - 1, plasmaOut, plasmaOut + 3, float(end.DemoEnd),
                           float(end.DemoEnd) + 10};
    for (float t : times) {
        std::vector<uint8_t> frame = test::SceneFrames(*r, 32, 18).Draw(*r->PixelShader, t);
        for (size_t i = 3; i < frame.size(); i += 4) ASSERT_EQ(frame[i], 255) << "t = " << t << ", pixel " << i / 4;
    }
    r->Dispose();
}

// EndTime, read back by the renderer, equals the chain computed here from the
// settings and the scroll texts' sizes, and follows every change of either.
TEST_F(DemoShaderRender, EndTimeFollowsTheSettingsAndTheScrollTexts) {
    const std::string shipped = ReadSource("Shaders/demo.hlsl.json");
    const test::DemoTimeline timeline(shipped);
    // The last hop of the can (the last row of CAN_HOPS: its last number is the
    // hop's duration), one second longer.
    SettingList hops(shipped);
    const size_t canHops = hops.Find("CAN_HOPS");
    const JsonElement rows = JsonReader::Parse(hops.Entries[canHops].Value);
    ASSERT_FALSE(rows.Elements.empty()) << "no rows in CAN_HOPS";
    std::string rowsText = "[";
    for (size_t i = 0; i < rows.Elements.size(); ++i) {
        const JsonElement& row = rows.Elements[i];
        std::string rowText(row.RawText);
        if (i + 1 == rows.Elements.size()) {
            ASSERT_FALSE(row.Elements.empty());
            const JsonElement& duration = row.Elements.back();
            rowText = "[";
            for (size_t j = 0; j + 1 < row.Elements.size(); ++j) rowText += std::string(row.Elements[j].RawText) + ", ";
            rowText += Number(std::stod(ShaderSettings::Component(duration)) + 1.0) + "]";
        }
        rowsText += (i ? ", " : "") + rowText;
    }
    hops.Entries[canHops].Value = rowsText + "]";
    const std::string longerHop = hops.Text();
    struct Case {
        const char* what;
        std::string settings;
        ScrollSizes sizes;
    } cases[] = {
        {"shipped", shipped, kSizes},
        {"longer scroll line", shipped, {9000, 170, 150, 8200, 150, 7600}},
        {"taller line letters", shipped, {8190, 200, 150, 8200, 150, 7600}},
        {"longer down column", shipped, {8190, 170, 150, 8200, 150, 9000}},
        {"later scroll cue", WithSetting(shipped, "SCROLL_START", Number(timeline.Value("SCROLL_START") + 4.567)),
         kSizes},
        {"slower scrollers", WithSetting(shipped, "SCROLL_SPEED", Number(timeline.Value("SCROLL_SPEED") * 0.9)),
         kSizes},
        {"longer last hop", longerHop, kSizes},
        {"longer final fade", WithSetting(shipped, "FINAL_FADE", Number(timeline.Value("FINAL_FADE") + 1.5)), kSizes},
    };
    std::vector<std::pair<float, float>> seen;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::DemoEnd expected = test::DemoTimeline(c.settings)
                                     .End(c.sizes.LineWidth, c.sizes.LineHeight, c.sizes.UpHeight, c.sizes.DownHeight);
        auto r = Load(c.settings, c.sizes);
        float demoEnd = r->DemoEnd(), finalFade = r->FinalFadeStart();
        EXPECT_NEAR(demoEnd, expected.DemoEnd, 1e-3);
        EXPECT_NEAR(finalFade, expected.FinalFadeStart, 1e-3);
        for (auto [otherEnd, otherFade] : seen) EXPECT_GT(std::abs(demoEnd - otherEnd), 0.1f);
        seen.emplace_back(demoEnd, finalFade);
        r->Dispose();
    }
    // Only the fade's own length separates the last case from the first.
    EXPECT_NEAR(seen.back().first - seen.front().first, 1.5, 1e-3);
    EXPECT_NEAR(seen.back().second, seen.front().second, 1e-3);
}

}  // namespace
