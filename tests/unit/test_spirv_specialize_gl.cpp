// The specialiser of the OpenGL layer's pixel shaders. What it makes of a fixture
// shader (tests/fixtures/specialize/scenes.hlsl, demo-like but fixed) is pinned, so
// that a change of its code that changes the module it writes or the programs it
// asks for shows here; the module it starts from is pinned as well, so that an
// update of glslang tells itself apart from a change of the specialiser (when
// glslang or SPIRV-Cross change, check the bit-identity tests in
// test_shader_variants_gl.cpp and take the new figures). The demo shader, which its
// makers edit all the time, is held only to what holds for any version of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/content.h"
#include "render/gpu.h"
#include "render/shader_settings.h"
#include "render/gl/shader_compiler_gl.h"
#include "render/gl/spirv_specialize_gl.h"
#include "render/gl/spirv_specialize_stages_gl.h"

using namespace velk;
using namespace velk::gpu::specialize;
using gpu::UniformCondition;
using gpu::VariantKey;

namespace {

// FNV-1a, 64 bits.
uint64_t Fnv(const void* data, size_t size) {
    uint64_t hash = 0xcbf29ce484222325u;
    for (size_t i = 0; i < size; ++i) hash = (hash ^ static_cast<const uint8_t*>(data)[i]) * 0x100000001b3u;
    return hash;
}

std::string SourceDir() {
    const char* root = std::getenv("VELK_SOURCE_DIR");
    return root ? root : VELK_SOURCE_DIR;
}

std::string FixtureShader() {
    std::ifstream file(SourceDir() + "/tests/fixtures/specialize/scenes.hlsl", std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string DemoShaderSource() {
    Content::InitializeForTest(SourceDir(), EmbeddedStore());
    std::string source =
        ShaderSettings::Apply(Content::ReadText("Shaders/demo.hlsl"), Content::ReadText("Shaders/demo.hlsl.json"));
    Content::InitializeForTest(std::nullopt, EmbeddedStore());
    return source;
}

// The header of compiled code: conditions, computed conditions and the program list.
std::string HeaderText(const std::vector<uint8_t>& code) {
    const std::string text(code.begin(), code.end());
    return text.substr(0, text.find("\n\n"));
}

gpu::Specialization Header(const std::vector<uint8_t>& code) {
    gpu::Specialization specialization;
    std::istringstream lines(HeaderText(code));
    for (std::string line; std::getline(lines, line);) specialization.ReadLine(line);
    return specialization;
}

TEST(SpirvSpecializeGl, FixtureShaderGivesThePinnedProgramsAndCode) {
    gpu::CompileResult result = gpu::Compile(FixtureShader(), "scenes.hlsl", "PSMain", "ps_5_0");
    ASSERT_GE(result.Result, 0) << result.Errors.value_or("");
    // The four comparisons of the time with a constant (t < 4, t < 9.5, t < 0.5,
    // t > 20), the scroller's end computed from the time, the target's width and
    // the texture's width, the nine programs as the time grows, and the samplers.
    EXPECT_EQ(HeaderText(result.Code), R"(VELKGLSL1
condition 0 8 184 1082130432
condition 0 8 184 1092091904
condition 0 8 184 1056964608
condition 0 8 186 1101004800
computed 12 61 0 0 1 0 2 0 8 43 0 0 1 0 1 1092091904 131 0 0 1 2 0 1 0 43 0 0 1 0 1 1123024896 133 0 0 1 2 2 3 0 43 0 1 1 0 1 0 103 0 2 2 1 5 1 1 81 0 2 1 1 6 1 0 112 0 0 1 1 7 0 61 0 0 1 0 2 0 0 129 0 0 1 2 8 9 0 186 0 3 1 2 4 10 0
variant 7 15
variant 3 15
variant 2 15
variant 0 15
variant 16 31
variant 0 31
variant 8 15
variant 24 31
variant 8 31
sampler 0 0
sampler 1 0)");
    EXPECT_EQ(Fnv(result.Code.data(), result.Code.size()), 5147851971401640144u);
}

TEST(SpirvSpecializeGl, FixtureShaderModuleIsRewrittenAsPinned) {
    std::string errors;
    std::optional<std::vector<uint32_t>> spirv =
        gpu::CompileHlslToSpirv(FixtureShader(), "scenes.hlsl", "PSMain", "ps_5_0", errors);
    ASSERT_TRUE(spirv) << errors;
    ASSERT_EQ(Fnv(spirv->data(), 4 * spirv->size()), 14628646861758501103u) << "the module glslang writes";
    gpu::Specialization specialization = gpu::SpecializeUniformConditions(*spirv, 20);
    EXPECT_EQ(Fnv(spirv->data(), 4 * spirv->size()), 11934184631908045301u);
    EXPECT_EQ(specialization.Variants.size(), 9u);
}

// What holds for any version of the demo shader, whatever it branches on: it
// compiles, its programs stay within the limit, every program key is distinct, and
// its header gives what the specialisation of its module gives. That every program
// draws what the single program draws is test_shader_variants_gl.cpp's.
TEST(SpirvSpecializeGl, DemoShaderIsSpecialisedWithinTheLimit) {
    const std::string source = DemoShaderSource();
    gpu::CompileResult result = gpu::Compile(source, "demo.hlsl", "PSMain", "ps_5_0");
    ASSERT_GE(result.Result, 0) << result.Errors.value_or("");
    gpu::Specialization header = Header(result.Code);
    EXPECT_LE(header.Variants.size(), 20u);
    std::set<std::pair<uint64_t, uint64_t>> keys;
    for (const VariantKey& key : header.Variants) keys.insert({key.Bits, key.Mask});
    EXPECT_EQ(keys.size(), header.Variants.size()) << "each program once";

    std::string errors;
    std::optional<std::vector<uint32_t>> spirv = gpu::CompileHlslToSpirv(source, "demo.hlsl", "PSMain", "ps_5_0", errors);
    ASSERT_TRUE(spirv) << errors;
    gpu::Specialization specialization = gpu::SpecializeUniformConditions(*spirv, 20);
    EXPECT_EQ(specialization.Conditions, header.Conditions);
    EXPECT_EQ(specialization.Variants.size(), header.Variants.size());
    EXPECT_EQ(specialization.Computed.size(), header.Computed.size());
}

constexpr uint32_t kLess = 184;  // OpFOrdLessThan

uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }

std::vector<uint32_t> PixelShader(const std::string& body) {
    const std::string source =
        "cbuffer C : register(b0) { float t; int n; float2 size; };\n"
        "float4 PSMain(float4 pos : SV_Position) : SV_Target\n{\n    float a = 0;\n" +
        body + "    return float4(a, 0, 0, 1);\n}\n";
    std::string errors;
    std::optional<std::vector<uint32_t>> spirv = gpu::CompileHlslToSpirv(source, "test.hlsl", "PSMain", "ps_5_0", errors);
    EXPECT_TRUE(spirv) << errors;
    return spirv.value_or(std::vector<uint32_t>{});
}

// The module read and followed, as the specialisation does before choosing.
struct Stages {
    explicit Stages(const std::vector<uint32_t>& words)
        : spirv(words), module(*ReadModule(spirv)), functions(FollowBufferValues(module)),
          deciding(DecidingValues(module, functions)) {}
    std::vector<uint32_t> spirv;
    Module module;
    Functions functions;
    std::unordered_set<uint32_t> deciding;
};

// Only comparisons that decide a branch are chosen, a comparison written either way
// round is one condition, and a condition that would give more keys than allowed
// is left out while later ones still fit.
TEST(SpirvSpecializeGl, ChoosesDistinctDecidingConditionsWithinTheLimit) {
    Stages s(PixelShader("    if (t < 1.0) a = sin(pos.x);\n"
                         "    if (n > 2) a += cos(pos.y);\n"
                         "    if (1.0 > t) a *= tan(pos.x);\n"
                         "    a += t > 5.0 ? pos.x : pos.y;\n"));
    ScalarConditions all = ChooseScalarConditions(s.module, s.functions, s.deciding, 16);
    EXPECT_EQ(all.Conditions, (std::vector<UniformCondition>{{0, 0, kLess, Bits(1.0f)}, {0, 4, 173, 2u}}));
    ASSERT_EQ(all.Replaced.size(), 3u);
    EXPECT_EQ(all.Replaced[0].second, 0u);
    EXPECT_EQ(all.Replaced[1].second, 1u);
    EXPECT_EQ(all.Replaced[2].second, 0u) << "1 > t is t < 1";
    // Two keys from t, two from n: a limit of 3 keeps t's condition only.
    ScalarConditions few = ChooseScalarConditions(s.module, s.functions, s.deciding, 3);
    EXPECT_EQ(few.Conditions, (std::vector<UniformCondition>{{0, 0, kLess, Bits(1.0f)}}));
    EXPECT_EQ(few.Replaced.size(), 2u);
}

size_t Count(const std::vector<bool>& live) { return std::count(live.begin(), live.end(), true); }

// A known value takes the untaken side out, through a logical operator whose other
// operand is unknown only where the known one decides it.
TEST(SpirvSpecializeGl, ReachableBlocksFollowKnownConditions) {
    Stages s(PixelShader("    if (t < 1.0 || n > 2) a = sin(pos.x); else a = cos(pos.y);\n"));
    ScalarConditions chosen = ChooseScalarConditions(s.module, s.functions, s.deciding, 16);
    ASSERT_EQ(chosen.Conditions.size(), 2u);
    const size_t timeCompare = chosen.Replaced[0].first;
    const uint32_t timeValue = s.module.ResultOf(timeCompare);
    std::vector<bool> none = ReachableBlocks(s.module, s.functions, {});
    std::vector<bool> early = ReachableBlocks(s.module, s.functions, {{timeValue, true}});
    std::vector<bool> late = ReachableBlocks(s.module, s.functions, {{timeValue, false}});
    EXPECT_EQ(Count(none), s.functions.Cfg.size());
    EXPECT_LT(Count(early), Count(none)) << "t < 1 makes the condition true: the else side cannot run";
    EXPECT_EQ(late, none) << "t >= 1 leaves it to n";
    // Both known false: the then side is out.
    std::vector<bool> neither =
        ReachableBlocks(s.module, s.functions, ValuesUnderKey(s.module, chosen.Replaced, 0));
    EXPECT_LT(Count(neither), Count(none));
    EXPECT_NE(neither, early);
}

// A computed condition splits only the keys under which its comparison can run,
// and such a key keeps the fallback that computes it; the limit refuses a tree too
// large.
TEST(SpirvSpecializeGl, ProgramTreeSplitsOnlyWhereTheComputedConditionRuns) {
    Stages s(PixelShader("    if (t < 1.0) {\n"
                         "        if (t < size.x * 0.5) a = sin(pos.x); else a = cos(pos.y);\n"
                         "    }\n"));
    ScalarConditions scalars = ChooseScalarConditions(s.module, s.functions, s.deciding, 16);
    ASSERT_EQ(scalars.Conditions.size(), 1u);
    ProgramSpace space = MakeProgramSpace(s.module, s.functions, scalars.Conditions, scalars.Replaced, 16);
    std::vector<std::pair<size_t, gpu::ComputedCondition>> candidates =
        ComputedCandidates(s.module, s.functions, s.deciding, scalars.Replaced);
    ASSERT_EQ(candidates.size(), 1u);
    ComputedConditions computed = ChooseComputedConditions(space, candidates);
    ASSERT_EQ(computed.Conditions.size(), 1u);
    std::vector<const gpu::ComputedCondition*> conditions{&computed.Conditions[0]};
    // Keys as t grows: t < 1 (fallback, then the computed condition true and false),
    // then t >= 1, where it does not run.
    EXPECT_EQ(ProgramTree(space, computed.At, conditions),
              (std::vector<VariantKey>{{0b01, 0b01}, {0b11, 0b11}, {0b01, 0b11}, {0b00, 0b01}}));
    ProgramSpace small = MakeProgramSpace(s.module, s.functions, scalars.Conditions, scalars.Replaced, 3);
    EXPECT_FALSE(ProgramTree(small, computed.At, conditions));
}

}  // namespace
