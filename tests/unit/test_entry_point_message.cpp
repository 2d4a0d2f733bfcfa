// Where the layers' own refusals of an entry point point: its definition, found in
// the text whatever comments, declarations and calls come first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/entry_point_message.h"

namespace {

TEST(EntryPointMessage, FindsTheDefinitionAndItsParameters) {
    struct Case {
        const char* What;
        std::string Source;
        bool Defined;
        int Line, Column;
        std::vector<std::string> Parameters;
    } cases[] = {
        {"a definition", "float4 PSMain(float4 p : SV_Position) : SV_Target { return p; }", true, 1, 8, {"p"}},
        {"after a comment, a string, a declaration and a call",
         "// PSMain(p)\n/* PSMain(p) */ string s = \"PSMain(\";\nfloat4 PSMain(float4 p);\n"
         "float4 F(float4 p) { return PSMain(p); }\n  void  PSMain ( in float4 p : SV_Position,\n"
         "  out float4 c : SV_Target, float2 uv[2] : TEXCOORD0, Texture2D<float4> t )\n{ c = p; }",
         true, 5, 9, {"p", "c", "uv", "t"}},
        {"a name within a longer one", "float4 PSMainX() : SV_Target { return 0; }\nfloat4 PSMain() : SV_Target { return 1; }",
         true, 2, 8, {}},
        {"void parameters", "float4 PSMain(void) : SV_Target { return 1; }", true, 1, 8, {}},
        {"a declaration only", "\nfloat4 PSMain(float4 p : SV_Position) : SV_Target;", false, 2, 8, {"p"}},
        {"no mention", "float4 Other() : SV_Target { return 1; }", false, 1, 1, {}},
        {"an unclosed parameter list", "float4 PSMain(float4 p", false, 1, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const velk::EntryPointDefinition found = velk::FindEntryPoint(c.Source, "PSMain");
        EXPECT_EQ(found.Defined, c.Defined);
        EXPECT_EQ(found.Line, c.Line);
        EXPECT_EQ(found.Column, c.Column);
        EXPECT_EQ(found.Parameters, c.Parameters);
    }
}

TEST(EntryPointMessage, WritesOneLineInEachPlatformsForm) {
    const std::string source = "// VSMain(\nfloat4 Other();\n  float4 VSMain() : TEXCOORD0 { return 0; }\n";
    EXPECT_EQ(velk::EntryPointError(source, "a/demo.hlsl", "VSMain", "the vertex shader writes no SV_Position",
                                    velk::MessagePlace::Line),
              "a/demo.hlsl(3): error: 'VSMain': the vertex shader writes no SV_Position");
    EXPECT_EQ(velk::EntryPointError(source, "a/demo.hlsl", "VSMain", "the vertex shader writes no SV_Position",
                                    velk::MessagePlace::LineAndColumn),
              "a/demo.hlsl(3,10): error: 'VSMain': the vertex shader writes no SV_Position");
}

}  // namespace
