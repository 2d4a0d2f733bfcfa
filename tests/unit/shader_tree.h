// A development source tree that holds only a small demo shader (its grey is the
// time in seconds) and an empty settings file, in use as the program's assets for
// as long as it lives; for the tests that need a renderer but no particular show.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "host/content.h"
#include "host/embedded_store.h"

namespace velk::test {

struct ShaderTree {
    std::filesystem::path Root;

    // `tag` names the folder, which is made under the temporary folder.
    explicit ShaderTree(const std::string& tag) : Root(std::filesystem::temp_directory_path() / tag) {
        std::filesystem::remove_all(Root);
        std::filesystem::create_directories(Root / "Shaders");
        std::ofstream(Root / "Shaders" / "demo.hlsl", std::ios::binary)
            << "cbuffer Globals : register(b0) { float2 iResolution; float iTime; float _pad; };\n"
               "//@settings\n"
               "float4 VSMain(uint id : SV_VertexID) : SV_Position\n"
               "{ float2 uv = float2((id << 1) & 2, id & 2); return float4(2 * uv.x - 1, 1 - 2 * uv.y, 0, 1); }\n"
               "float4 PSMain(float4 pos : SV_Position) : SV_Target { return float4(iTime.xxx, 1); }\n";
        std::ofstream(Root / "Shaders" / "demo.hlsl.json", std::ios::binary) << "{}";
        std::u8string root = Root.u8string();
        Content::InitializeForTest(std::string(root.begin(), root.end()), EmbeddedStore());
    }
    ~ShaderTree() {
        Content::InitializeForTest(std::nullopt, EmbeddedStore());
        std::error_code ignored;
        std::filesystem::remove_all(Root, ignored);
    }
    ShaderTree(const ShaderTree&) = delete;
    ShaderTree& operator=(const ShaderTree&) = delete;
};

}  // namespace velk::test
