// The GPU layer and its HLSL compiler against the real OpenGL device (needs an X
// display; ctest runs under Xvfb): the shared cases of gpu_layer_contract.h.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#define VELK_GPU_SUITE GpuGl
#define VELK_GPU_REQUIRE_DEVICE() \
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display"
#define VELK_GPU_SKIP_WHERE_LIMITED(reason) (void)(reason)
// glslang's messages, as the layer turns them: "<name>(<line>): error: <text>".
#define VELK_GPU_EXPECT_MESSAGE_AT(errors, name, line)                                                  \
    EXPECT_EQ((errors).rfind(std::string(name) + "(" + std::to_string(line) + "): error: ", 0), 0u) << (errors)

#include "gpu_layer_contract.h"
#include "render/shader_settings.h"

// A copy into a staging texture holds the source as it was at the copy, whatever
// changes the source afterwards (a draw, a clear, an upload, its release), and
// copies are read in any order.
TEST(GpuGl, StagingCopiesKeepTheSourceAsItWasAtTheCopy) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    velk::gpu_contract::Gpu g;
    auto ps = gpu::Compile(std::string(velk::gpu_contract::kHeader) +
                               "float4 PSMain(float4 pos : SV_Position) : SV_Target { return float4(iTime / 8, 0, 0, 1); }\n",
                           "test.hlsl", "PSMain", "ps_5_0");
    ASSERT_GE(ps.Result, 0) << ps.Errors.value_or("");
    auto pixel = g.Device->CreatePixelShader(ps.Code);
    const uint32_t w = 16, h = 8;
    auto draw = [&](gpu::RenderTargetView& view, float time) {
        auto mapped = g.Context->Map(*g.Constants, gpu::MapType::WriteDiscard);
        float constants[4] = {float(w), float(h), time, 0};
        std::memcpy(mapped.Data, constants, 16);
        g.Context->Unmap(*g.Constants);
        g.Context->OMSetRenderTargets(&view);
        g.Context->RSSetViewport(0, 0, float(w), float(h));
        g.Context->VSSetShader(g.Vertex.get());
        g.Context->PSSetShader(pixel.get());
        g.Context->PSSetConstantBuffer(0, g.Constants.get());
        g.Context->Draw(3, 0);
    };
    gpu::Texture2DDesc desc;
    desc.Width = w;
    desc.Height = h;
    desc.BindFlags = gpu::BindRenderTarget | gpu::BindShaderResource;
    gpu::Texture2DDesc stagingDesc = desc;
    stagingDesc.Usage = gpu::ResourceUsage::Staging;
    stagingDesc.BindFlags = gpu::BindNone;
    stagingDesc.CpuAccessFlags = gpu::CpuAccessRead;
    auto red = [&](gpu::Texture2D& staging) {  // red of the last pixel, as mapped
        auto mapped = g.Context->Map(staging, 0, gpu::MapType::Read);
        int value = static_cast<uint8_t*>(mapped.Data)[(h - 1) * mapped.RowPitch + (w - 1) * 4 + 2];
        g.Context->Unmap(staging, 0);
        return value;
    };
    const std::vector<uint8_t> blue(size_t(w) * h * 4, 0x40);
    const float clear[4] = {1, 1, 1, 1};
    struct Case {
        const char* change;
        std::function<void(std::shared_ptr<gpu::Texture2D>&, std::shared_ptr<gpu::RenderTargetView>&)> apply;
        int after;  // red of the source after the change, or -1 when it is gone
    } cases[] = {
        {"draw", [&](auto&, auto& view) { draw(*view, 6.0f); }, 191},
        {"clear", [&](auto&, auto& view) { g.Context->ClearRenderTargetView(*view, clear); }, 255},
        {"upload", [&](auto& texture, auto&) { g.Context->UpdateSubresource(*texture, 0, blue.data(), w * 4); }, 0x40},
        {"release", [&](auto& texture, auto& view) { view.reset(), texture.reset(); }, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        auto texture = g.Device->CreateTexture2D(desc);
        auto view = g.Device->CreateRenderTargetView(texture);
        auto before = g.Device->CreateTexture2D(stagingDesc), after = g.Device->CreateTexture2D(stagingDesc);
        draw(*view, 2.0f);
        g.Context->CopyResource(*before, *texture);
        c.apply(texture, view);
        if (texture) g.Context->CopyResource(*after, *texture);
        if (c.after >= 0) EXPECT_EQ(red(*after), c.after);
        EXPECT_EQ(red(*before), 64);
    }
}

namespace {

std::string Repeat(const std::string& s, int n) {
    std::string out;
    out.reserve(s.size() * size_t(n));
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// A pixel shader whose statements `body` start on line 5 (6 after a line `before`).
std::string Nested(const std::string& body, const std::string& before = {}) {
    return before + "cbuffer Globals : register(b0) { float2 iResolution; float iTime; float _pad; };\n"
                    "float4 PSMain(float4 p : SV_Position) : SV_Target\n{\n    float x = p.x;\n" +
           body + "    return float4(x, 0, 0, 1);\n}\n";
}

// "<cond> ? <value> : " n times over, each branch its own.
std::string Choices(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += "p.x > " + std::to_string(i) + " ? p.y * " + std::to_string(i) + " : ";
    return out;
}

std::string ElseIfs(int n) {
    std::string out = "    if (p.x > 0) x += 1;\n";
    for (int i = 1; i < n; ++i) out += "    else if (p.x > " + std::to_string(i) + ") x += p.y * " + std::to_string(i) + ";\n";
    return out;
}

std::string ReadSourceFile(const std::string& path) {
    std::ifstream file(std::string(VELK_SOURCE_DIR) + "/" + path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

// What the compiler chain takes, the driver's GLSL compiler included: long flat
// expressions and statement lists, and nesting up to the bounds. A shader that
// Direct3D's compiler takes is not refused for its length.
TEST(GpuGl, LongAndModeratelyNestedShadersCompile) {
    struct Case {
        const char* What;
        std::string Source;
        bool Driver = true;
    } cases[] = {
        {"the demo shader",
         velk::ShaderSettings::Apply(ReadSourceFile("Shaders/demo.hlsl"), ReadSourceFile("Shaders/demo.hlsl.json")),
         false},
        {"a demo-like fixture", ReadSourceFile("tests/fixtures/specialize/scenes.hlsl"), false},
        {"a sum of 600 products", Nested("    x = x * 0.5" + Repeat(" + x * 0.5", 599) + ";\n")},
        {"a sum of 5000 terms", Nested("    x = iTime" + Repeat(" + p.y", 4999) + ";\n")},
        {"3000 statements", Nested(Repeat("    x = x * p.y + 1.5;\n", 3000))},
        {"a table of 10000 numbers", Nested("    static const float t[10000] = {" + Repeat("-1.5, ", 9999) +
                                            "-1.5};\n    x += t[1];\n")},
        {"900 brackets", Nested("    x = " + Repeat("(", 900) + "x" + Repeat(" * p.y + 1)", 900) + ";\n")},
        {"900 calls", Nested("    x = " + Repeat("sin(", 900) + "x" + Repeat(")", 900) + ";\n")},
        {"900 signs", Nested("    x = " + Repeat("- ", 900) + "x;\n")},
        {"900 choices", Nested("    x = " + Choices(900) + "x;\n")},
        {"900 blocks", Nested("    " + Repeat("{ x = x * p.y + 1; ", 900) + Repeat("}", 900) + "\n")},
        {"250 nested ifs without braces", Nested("    " + Repeat("if (p.x > 1) ", 250) + "x += p.y;\n")},
        {"12 nested loops", Nested("    " + Repeat("for (int i = 0; i < int(p.y); ++i) { x += p.x; ", 12) +
                                   Repeat("}", 12) + "\n")},
        {"600 loops one after another", Nested(Repeat("    for (int i = 0; i < int(p.y); ++i) x += p.x;\n", 600))},
        {"an else-if chain of 250", Nested(ElseIfs(250))},
        {"2000 ifs one after another", Nested(Repeat("    if (p.x > 1) x += p.y; else x -= p.y;\n", 2000))},
        {"a macro that brackets", Nested("    x = " + Repeat("P(", 40) + "x" + Repeat(")", 40) + ";\n",
                                         "#define P(a) ((((((((((a))))))))))\n")},
        {"macro calls 200 deep", Nested("    x = " + Repeat("F(", 200) + "x" + Repeat(")", 200) + ";\n",
                                        "#define F(v) v\n")},
        {"fmod in fmod", Nested("    x = " + Repeat("fmod(", 6) + "x" + Repeat(", 3.0)", 6) + ";\n")},
        {"an #if of 900 brackets", Nested("#if " + Repeat("(", 900) + "1" + Repeat(")", 900) + "\n    x += 1;\n#endif\n")},
    };
    std::shared_ptr<gpu::Device> device;
    if (std::getenv("DISPLAY")) device = gpu::CreateDevice();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        auto r = gpu::Compile(c.Source, "long.hlsl", "PSMain", "ps_5_0");
        ASSERT_GE(r.Result, 0) << r.Errors.value_or("").substr(0, 300);
        // The driver's compiler too (the demo's shaders have tests of their own).
        if (device && c.Driver) EXPECT_NE(device->CreatePixelShader(r.Code), nullptr);
    }
}

// Every text ends in a compile result: a text nested deeper than the chain takes
// in bounded time and memory (glslang's preprocessor and parser recurse, the
// driver's parser gives up on deep control flow) is refused with an error at its
// line that says what nests too deep, whatever its shape.
TEST(GpuGl, DeepNestingIsACompileErrorNotACrash) {
    const std::string nesting = "nested more than 1000 levels deep";
    struct Case {
        const char* What;
        std::string Source;
        int Line;
        std::string Says;
    } cases[] = {
        {"brackets 1100 deep", Nested("    x = " + Repeat("(", 1100) + "x" + Repeat(")", 1100) + ";\n"), 5,
         "a bracket " + nesting},
        {"brackets 1000000 deep", Nested("    x = " + Repeat("(", 1000000) + "x" + Repeat(")", 1000000) + ";\n"), 5,
         "a bracket " + nesting},
        {"100000 signs", Nested("    x = " + Repeat("- ", 100000) + "x;\n"), 5, "a unary operator " + nesting},
        {"100000 casts", Nested("    x = " + Repeat("(float)", 100000) + "x;\n"), 5, nesting},
        {"100000 choices", Nested("    x = " + Choices(100000) + "x;\n"), 5, "a conditional operator " + nesting},
        {"100000 assignments", Nested("    x = " + Repeat("x = ", 100000) + "1;\n"), 5, "an assignment " + nesting},
        {"100000 blocks", Nested("    " + Repeat("{", 100000) + "x += 1;" + Repeat("}", 100000) + "\n"), 5,
         "a block " + nesting},
        {"a sum of 1000000 terms", Nested("    x = x" + Repeat(" + x", 1000000) + ";\n"), 5,
         "an expression of more than 10000 operators"},
        {"20000 member selections", Nested("    x = p" + Repeat(".xyzw", 20000) + ".x;\n"), 5,
         "an expression of more than 10000 operators"},
        {"sums of sums in brackets", Nested("    x = " + Repeat("(", 3) + "x" + Repeat(Repeat(" + x", 4000) + ")", 3) + ";\n"),
         5, "an expression of more than 10000 operators"},
        {"3000 nested ifs without braces", Nested("    " + Repeat("if (x > 0) ", 3000) + "x += 1;\n"), 5,
         "statements under if, else, for, while, do and switch nested more than 256 levels deep"},
        {"3000 nested ifs in braces", Nested("    " + Repeat("if (x > 0) { x += 1; ", 3000) + Repeat("}", 3000) + "\n"), 5,
         "nested more than 256 levels deep"},
        {"17 nested loops", Nested("    " + Repeat("for (int i = 0; i < int(p.y); ++i) { x += p.x; ", 17) +
                                   Repeat("}", 17) + "\n"),
         5, "loops (for, while, do) nested more than 16 levels deep"},
        {"300 nested while loops", Nested("    " + Repeat("while (x > 0) ", 300) + "x -= 1;\n"), 5,
         "loops (for, while, do) nested more than 16"},
        {"300 nested do loops", Nested("    " + Repeat("do ", 300) + "x -= 1;" + Repeat(" while (x > 0);", 300) + "\n"),
         5, "loops (for, while, do) nested more than 16"},
        {"an else-if chain of 8000", Nested(ElseIfs(8000)), 5 + 256, "nested more than 256"},
        {"brackets made by a macro", Nested("    x = " + Repeat("P(", 200) + "x" + Repeat(")", 200) + ";\n",
                                            "#define P(a) ((((((((((a))))))))))\n"),
         6, "a bracket " + nesting},
        {"macro calls 10000 deep", Nested("    x = " + Repeat("F(", 10000) + "1" + Repeat(")", 10000) + ";\n",
                                          "#define F(v) v\n"),
         6, "macro calls nested more than 256 levels deep"},
        {"fmod 30 deep", Nested("    x = " + Repeat("fmod(", 30) + "x" + Repeat(", 3.0)", 30) + ";\n"), 5,
         "nested macro calls copy their arguments into more than 100000 tokens"},
        {"a macro that copies", Nested("    x = " + Repeat("D(", 40) + "x" + Repeat(")", 40) + ";\n",
                                       "#define D(v) (v + v)\n"),
         6, "copy their arguments"},
        {"an #if of 1300000 brackets", Nested("#if " + Repeat("(", 1300000) + "1" + Repeat(")", 1300000) + "\n#endif\n"),
         5, "brackets and operators of a directive nested more than 1000 levels deep"},
        {"an #if of 1300000 signs", Nested("#if " + Repeat("-", 1300000) + "1\n#endif\n"), 5,
         "brackets and operators of a directive nested more than 1000 levels deep"},
        {"a #line directive", Nested("#line 40\n    x = " + Repeat("(", 1100) + "x" + Repeat(")", 1100) + ";\n"), 40,
         "a bracket " + nesting},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        auto r = gpu::Compile(c.Source, "deep.hlsl", "PSMain", "ps_5_0");
        EXPECT_LT(r.Result, 0);
        ASSERT_TRUE(r.Errors.has_value());
        EXPECT_EQ(r.Errors->rfind("deep.hlsl(" + std::to_string(c.Line) + "): error: ", 0), 0u)
            << r.Errors->substr(0, 300);
        EXPECT_NE(r.Errors->find(c.Says), std::string::npos) << r.Errors->substr(0, 300);
        EXPECT_EQ(r.Errors->find('\n'), std::string::npos) << "one line";
    }
}
