// HLSL compiler on Windows: D3DCompile of d3dcompiler_47. The source text is
// compiled as given, named `sourceName` in the compiler's messages, with no macros,
// no include handler (an include directive fails) and flags 0. The error blob's
// text reaches the caller unchanged, up to its terminating zero byte.
//
// One refusal of its own: a vertex shader that writes no SV_Position compiles (it
// could feed a stream output), but the renderer would draw nothing with it; it is
// refused as the OpenGL layer refuses it, in the same words, at the line and column
// of the entry point's definition.
#include <windows.h>

#include <d3d11shader.h>
#include <d3dcompiler.h>
#include <wrl/client.h>

#include <cstring>

#include "render/entry_point_message.h"
#include "render/gpu.h"

using Microsoft::WRL::ComPtr;

namespace velk::gpu {

namespace {

// The interface ID of ID3D11ShaderReflection as d3dcompiler_47 knows it.
constexpr GUID kShaderReflection = {0x8d536ca1, 0x0cca, 0x4956, {0xa8, 0x37, 0x78, 0x69, 0x63, 0x75, 0x55, 0x84}};

// True when the compiled vertex shader has an output of the position system value.
bool WritesPosition(const void* code, size_t size) {
    ComPtr<ID3D11ShaderReflection> reflection;
    if (FAILED(D3DReflect(code, size, kShaderReflection, reinterpret_cast<void**>(reflection.GetAddressOf()))))
        return true;  // nothing to tell: left to the draw
    D3D11_SHADER_DESC desc{};
    if (FAILED(reflection->GetDesc(&desc))) return true;
    for (UINT i = 0; i < desc.OutputParameters; ++i) {
        D3D11_SIGNATURE_PARAMETER_DESC parameter{};
        if (SUCCEEDED(reflection->GetOutputParameterDesc(i, &parameter)) && parameter.SystemValueType == D3D_NAME_POSITION)
            return true;
    }
    return false;
}

}  // namespace

CompileResult Compile(const std::string& source, const std::string& sourceName, const std::string& entryPoint,
                      const std::string& profile) {
    ComPtr<ID3DBlob> code;
    ComPtr<ID3DBlob> errors;
    HRESULT result = D3DCompile(source.data(), source.size(), sourceName.c_str(), nullptr, nullptr,
                                entryPoint.c_str(), profile.c_str(), 0, 0, &code, &errors);
    CompileResult compiled;
    compiled.Result = static_cast<int32_t>(result);
    if (SUCCEEDED(result) && code) {
        // Warnings that the error blob may hold are not passed on.
        const auto* bytes = static_cast<const uint8_t*>(code->GetBufferPointer());
        if (profile == "vs_5_0" && !WritesPosition(bytes, code->GetBufferSize())) {
            compiled.Result = static_cast<int32_t>(E_FAIL);
            compiled.Errors = EntryPointError(source, sourceName, entryPoint, "the vertex shader writes no SV_Position",
                                              MessagePlace::LineAndColumn);
            return compiled;
        }
        compiled.Code.assign(bytes, bytes + code->GetBufferSize());
    } else if (errors) {
        const auto* text = static_cast<const char*>(errors->GetBufferPointer());
        compiled.Errors = std::string(text, strnlen(text, errors->GetBufferSize()));
    }
    return compiled;
}

}  // namespace velk::gpu
