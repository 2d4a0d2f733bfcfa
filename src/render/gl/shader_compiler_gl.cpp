// HLSL compiler of the OpenGL layer: glslang (HLSL to SPIR-V, with the HLSL
// legalisation of SPIRV-Tools) and SPIRV-Cross (SPIR-V to GLSL 4.50).
//
// What it maps of the platform compiler:
// - one entry point of one HLSL text, profiles "vs_5_0" and "ps_5_0", no macros, no
//   include handler;
// - messages as "<source name>(<line>): error: <text>", naming the source name given
//   and the line of the original text; a missing entry point is an error;
// - registers: t<n> and s<n> keep their numbers (texture unit n; the sampler bound
//   at slot s<n> is applied to every texture unit sampled through it), b<n> is
//   uniform-buffer binding n;
// - `fmod` and `%` keep the sign of the dividend, as on Direct3D (glslang lowers
//   both to floor-modulo);
// - vertex stage: clip-space y is flipped and depth mapped from [0, 1] to [-1, 1],
//   so that drawing into a framebuffer whose memory row 0 is the picture's top row
//   gives Direct3D's orientation (see gpu_gl.cpp);
// - pixel stage: the branches on constant-buffer values are specialised (see
//   spirv_specialize_gl.h); the environment variable VELK_GL_SPECIALIZE=0 turns
//   this off, so that the shader is compiled as it is (for comparisons).
// - entry points: like Direct3D's compiler, every parameter and the return value of
//   the entry point (each member, for a structure) needs a semantic, a pixel shader
//   writes only SV_Target, SV_Depth or SV_Coverage; and a vertex shader must write
//   SV_Position, without which nothing would be drawn;
// - nesting: glslang's parser and the passes after it recurse once per level of an
//   expression or block; the compiler runs on a thread with a large stack, and a
//   text nested deeper than kMaxNesting levels (brackets, operators of one
//   expression, blocks) is refused with an error at the line where it passes that.
// What it does not do: geometry, hull, domain or compute profiles, class linkage,
// reflection.
//
// The "bytecode" is a small text: a header line, the specialisation's lines
// ("condition", "computed" and "variant" lines, see spirv_specialize_gl.h), one
// "sampler <unit> <slot>" line per texture unit the shader samples, an empty line,
// then the GLSL source.
#define ENABLE_HLSL 1
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>
#include <spirv_cross/spirv_cross_c.h>

#include <glslang/MachineIndependent/localintermediate.h>
#include <pthread.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <charconv>
#include <exception>
#include <map>
#include <mutex>
#include <sstream>
#include <string_view>

#include "host/errors.h"
#include "render/gpu.h"
#include "render/gl/shader_compiler_gl.h"
#include "render/gl/spirv_specialize_gl.h"

namespace velk::gpu {

namespace {

constexpr int32_t E_FAIL = static_cast<int32_t>(0x80004005u);

// HLSL's fmod is x - y * trunc(x / y). Defined before the source (the preamble does
// not count in line numbers) so that constant folding follows it too.
constexpr const char* kPreamble = "#define fmod(x, y) ((x) - (y) * trunc((x) / (y)))\n";

// Programs per pixel shader at most: each is compiled by the driver.
constexpr size_t kMaxVariants = 20;

// The deepest nesting compiled (see NestingDepthPassed) and the stack of the thread
// that compiles: each level takes glslang's parser about 1.5 KiB of stack (several
// times that under the sanitizers), the passes after it less.
constexpr int kMaxNesting = 1000;
constexpr size_t kCompileStackBytes = size_t(256) << 20;

// Runs f on a thread with a stack of kCompileStackBytes (reserved, used as touched)
// and returns its result; errors pass through. Runs f here when no such thread can
// be made.
template <class F>
auto OnLargeStack(F&& f) -> decltype(f()) {
    using Result = decltype(f());
    struct Job {
        F* Function;
        std::optional<Result> Value;
        std::exception_ptr Error;
        static void* Run(void* self) {
            Job& job = *static_cast<Job*>(self);
            try {
                job.Value.emplace((*job.Function)());
            } catch (...) {
                job.Error = std::current_exception();
            }
            return nullptr;
        }
    } job{&f, std::nullopt, nullptr};
    pthread_attr_t attributes;
    pthread_t thread;
    bool started = pthread_attr_init(&attributes) == 0;
    if (started) {
        started = pthread_attr_setstacksize(&attributes, kCompileStackBytes) == 0 &&
                  pthread_create(&thread, &attributes, &Job::Run, &job) == 0;
        pthread_attr_destroy(&attributes);
    }
    if (!started) return f();
    pthread_join(thread, nullptr);
    if (job.Error) std::rethrow_exception(job.Error);
    return std::move(*job.Value);
}

// The line (of the text as given) at which the preprocessed text first nests deeper
// than kMaxNesting levels, or 0. A level is an open bracket, a block, or an operator
// of the expression being read: each is a level of recursion in the parser or of
// depth in the tree it builds (a + b + c + ... is a tree as deep as it is long). A
// comma inside a call's brackets or between declarations starts a new expression;
// inside grouping brackets it is an operator. Over-counts rather than under-counts.
int NestingDepthPassed(const std::string& text) {
    int line = 1;
    int blocks = 0;
    struct Level {
        int Operators = 0;
        bool Grouping = false;
    };
    std::vector<Level> levels(1);
    int depth = 0;  // blocks + brackets + the operators of every open level
    auto reset = [&] {
        for (const Level& l : levels) depth -= l.Operators + 1;
        levels.assign(1, Level{});
        depth += 1;
    };
    depth = 1;
    char previous = ';';  // the last character that is not a space
    std::string word;     // the identifier just before the current character
    std::string lastWord;
    bool lineStart = true;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') {
            ++line;
            lineStart = true;
            continue;
        }
        if (lineStart && c == '#') {
            // A directive: "#line N" sets the number of the next line.
            size_t end = text.find('\n', i);
            if (end == std::string::npos) end = text.size();
            std::istringstream directive(text.substr(i + 1, end - i - 1));
            std::string name;
            int number = 0;
            if (directive >> name && name == "line" && directive >> number) line = number - 1;
            i = end - 1;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r') continue;
        lineStart = false;
        const bool identifier = std::isalnum(static_cast<unsigned char>(c)) || c == '_';
        if (identifier) {
            if (!(std::isalnum(static_cast<unsigned char>(previous)) || previous == '_')) word.clear();
            word += c;
            previous = c;
            continue;
        }
        if (std::isalnum(static_cast<unsigned char>(previous)) || previous == '_') lastWord = word;
        switch (c) {
            case '(':
            case '[': {
                // A call or constructor takes a list; a keyword's or an operator's
                // bracket groups an expression.
                const bool afterName = std::isalnum(static_cast<unsigned char>(previous)) || previous == '_';
                const bool keyword = lastWord == "return" || lastWord == "if" || lastWord == "while" ||
                                     lastWord == "for" || lastWord == "switch";
                levels.push_back(Level{0, c == '[' || !afterName || keyword});
                depth += 1;
                break;
            }
            case ')':
            case ']':
                if (levels.size() > 1) {
                    depth -= levels.back().Operators + 1;
                    levels.pop_back();
                }
                break;
            case ',':
                if (!levels.back().Grouping) {
                    depth -= levels.back().Operators;
                    levels.back().Operators = 0;
                } else {
                    levels.back().Operators += 1;
                    depth += 1;
                }
                break;
            case ';':
                reset();
                break;
            case '{':
                ++blocks;
                reset();
                break;
            case '}':
                if (blocks > 0) --blocks;
                reset();
                break;
            case '.':
                // A member or swizzle, not a number's point.
                if (!std::isdigit(static_cast<unsigned char>(previous)) &&
                    !(i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1])))) {
                    levels.back().Operators += 1;
                    depth += 1;
                } else if (std::isdigit(static_cast<unsigned char>(previous)) && !word.empty() &&
                           !std::isdigit(static_cast<unsigned char>(word[0]))) {
                    levels.back().Operators += 1;  // "a1.x": a member after a name that ends in a digit
                    depth += 1;
                }
                break;
            default:
                if (std::strchr("+-*/%<>=!~&|^?:", c)) {
                    levels.back().Operators += 1;
                    depth += 1;
                }
        }
        previous = c;
        if (depth + blocks > kMaxNesting) return line;
    }
    return 0;
}

// Preprocesses the text as the compile will and looks for nesting beyond
// kMaxNesting; the error in the compiler's form, or empty.
std::string NestingError(const std::string& source, const std::string& sourceName, EShLanguage stage,
                         EShMessages messages) {
    glslang::TShader shader(stage);
    const char* text = source.c_str();
    const int length = static_cast<int>(source.size());
    const char* name = sourceName.c_str();
    shader.setStringsWithLengthsAndNames(&text, &length, &name, 1);
    shader.setEnvInput(glslang::EShSourceHlsl, stage, glslang::EShClientVulkan, 100);
    shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
    std::string preprocessed;
    glslang::TShader::ForbidIncluder includer;
    // A text that does not preprocess fails the compile with its own message.
    if (!shader.preprocess(GetDefaultResources(), 100, ENoProfile, false, false, messages, &preprocessed, includer))
        return {};
    const int line = NestingDepthPassed(preprocessed);
    if (line == 0) return {};
    return sourceName + "(" + std::to_string(line) + "): error: expression or block nested more than " +
           std::to_string(kMaxNesting) + " levels deep";
}

// The line of a function's declaration: glslang places the function where its body
// starts, so the nearest line at or above that one where the name is followed by
// "(" (the body's line when there is none within a few lines).
int DeclarationLine(const std::string& source, const std::string& name, int bodyLine) {
    std::vector<std::string_view> lines;
    for (size_t at = 0; at <= source.size();) {
        size_t end = source.find('\n', at);
        if (end == std::string::npos) end = source.size();
        lines.emplace_back(source.data() + at, end - at);
        at = end + 1;
    }
    for (int line = std::min<int>(bodyLine, int(lines.size())); line >= 1 && line > bodyLine - 16; --line) {
        const std::string_view text = lines[size_t(line - 1)];
        for (size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
            const bool start = at == 0 || !(std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_');
            size_t after = at + name.size();
            while (after < text.size() && (text[after] == ' ' || text[after] == '\t')) ++after;
            if (start && after < text.size() && text[after] == '(') return line;
        }
    }
    return bodyLine;
}

// Direct3D's compiler refuses an entry point with a parameter or return value that
// has no semantic, a pixel shader output other than SV_Target, SV_Depth and
// SV_Coverage; a vertex shader that writes no SV_Position compiles there but draws
// nothing, and is refused here. Checks the pipeline inputs and outputs that glslang
// made of the entry point's signature (a structure's members each on their own);
// returns the errors, one a line, or empty.
std::string EntryPointErrors(glslang::TIntermediate& intermediate, const std::string& source,
                             const std::string& entryPoint, EShLanguage stage, const std::string& sourceName) {
    glslang::TIntermAggregate* root = intermediate.getTreeRoot() ? intermediate.getTreeRoot()->getAsAggregate() : nullptr;
    if (!root) return {};
    int line = 0;
    glslang::TIntermAggregate* linkerObjects = nullptr;
    const std::string user = "@" + entryPoint + "(";
    for (TIntermNode* node : root->getSequence()) {
        glslang::TIntermAggregate* a = node->getAsAggregate();
        if (!a) continue;
        if (a->getOp() == glslang::EOpFunction && std::string(a->getName().c_str()).rfind(user, 0) == 0)
            line = DeclarationLine(source, entryPoint, a->getLoc().line);
        if (a->getOp() == glslang::EOpLinkerObjects) linkerObjects = a;
    }
    if (!linkerObjects || line == 0) return {};
    const std::string at = sourceName + "(" + std::to_string(line) + "): error: '" + entryPoint + "': ";
    std::string errors;
    std::vector<std::string> reported;
    auto report = [&](const std::string& text) {
        for (const std::string& r : reported)
            if (r == text) return;
        reported.push_back(text);
        errors += at + text + "\n";
    };
    bool writesPosition = false;
    for (TIntermNode* node : linkerObjects->getSequence()) {
        glslang::TIntermSymbol* symbol = node->getAsSymbolNode();
        if (!symbol) continue;
        const glslang::TQualifier& q = symbol->getType().getQualifier();
        const bool input = q.storage == glslang::EvqVaryingIn, output = q.storage == glslang::EvqVaryingOut;
        if (!input && !output) continue;
        std::string name = symbol->getName().c_str();
        const bool returned = name.rfind("@entryPointOutput", 0) == 0;
        name = name.substr(0, name.find('.'));
        const std::string semantic = q.semanticName ? q.semanticName : "";
        if (output && q.builtIn == glslang::EbvPosition) writesPosition = true;
        if (semantic.empty() && q.builtIn == glslang::EbvNone) {
            report(returned ? "function return value missing semantics"
                            : std::string(input ? "input" : "output") + " parameter '" + name + "' missing semantics");
            continue;
        }
        if (output && stage == EShLangFragment && semantic.rfind("SV_TARGET", 0) != 0 &&
            semantic.rfind("SV_DEPTH", 0) != 0 && semantic != "SV_COVERAGE")
            report("invalid ps_5_0 output semantic '" + semantic + "'");
    }
    if (stage == EShLangVertex && !writesPosition) report("the vertex shader writes no SV_Position");
    while (!errors.empty() && errors.back() == '\n') errors.pop_back();
    return errors;
}

void InitializeOnce() {
    static std::once_flag once;
    std::call_once(once, [] { glslang::InitializeProcess(); });
}

// Turns glslang's "ERROR: name:12: text" lines into "name(12): error: text"; keeps
// other lines that carry a message, drops the summary lines.
std::string FormatLog(const std::string& log, const std::string& sourceName) {
    std::istringstream in(log);
    std::string line, out;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string kind;
        std::string rest;
        if (line.rfind("ERROR: ", 0) == 0) {
            kind = "error";
            rest = line.substr(7);
        } else if (line.rfind("WARNING: ", 0) == 0) {
            kind = "warning";
            rest = line.substr(9);
        } else {
            continue;
        }
        if (rest.find("compilation errors.  No code generated.") != std::string::npos ||
            rest.find("compilation errors. No code generated.") != std::string::npos)
            continue;
        // "<name>:<line>: <text>". The name is normally the source name given, which
        // may itself hold ":<digits>: " (a folder "odd:12: dir"), so the line number is
        // looked for after it; other names end at the first ":<digits>: ".
        size_t from = 0;
        if (!sourceName.empty() && rest.compare(0, sourceName.size(), sourceName) == 0 &&
            rest.size() > sourceName.size() && rest[sourceName.size()] == ':')
            from = sourceName.size();
        bool placed = false;
        for (size_t colon = rest.find(':', from); colon != std::string::npos; colon = rest.find(':', colon + 1)) {
            size_t digits = colon + 1;
            size_t end = digits;
            while (end < rest.size() && rest[end] >= '0' && rest[end] <= '9') ++end;
            if (end == digits || end + 1 >= rest.size() || rest[end] != ':' || rest[end + 1] != ' ') continue;
            std::string name = rest.substr(0, colon);
            std::string lineNumber = rest.substr(digits, end - digits);
            std::string text = rest.substr(end + 2);
            while (!text.empty() && text.back() == ' ') text.pop_back();
            // glslang numbers the preamble as string 0 when names are not used.
            if (name.empty() || name == "0") name = sourceName;
            out += name + "(" + lineNumber + "): " + kind + ": " + text + "\n";
            placed = true;
            break;
        }
        if (!placed) out += sourceName + ": " + kind + ": " + rest + "\n";
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

struct SpvcContext {
    spvc_context context = nullptr;
    ~SpvcContext() {
        if (context) spvc_context_destroy(context);
    }
};

// HLSL's % is the truncating remainder (the sign of the dividend), which glslang
// lowers to floor-modulo: OpFMod -> OpFRem, OpSMod -> OpSRem.
void KeepTruncatingRemainder(std::vector<uint32_t>& spirv) {
    for (size_t i = 5; i < spirv.size();) {
        uint32_t word = spirv[i];
        uint32_t count = word >> 16;
        uint32_t opcode = word & 0xffff;
        if (opcode == 141) spirv[i] = (count << 16) | 140;
        if (opcode == 139) spirv[i] = (count << 16) | 138;
        if (count == 0) break;
        i += count;
    }
}

void SetGlslOptions(spvc_compiler compiler, EShLanguage stage) {
    spvc_compiler_options crossOptions = nullptr;
    spvc_compiler_create_compiler_options(compiler, &crossOptions);
    spvc_compiler_options_set_uint(crossOptions, SPVC_COMPILER_OPTION_GLSL_VERSION, 450);
    spvc_compiler_options_set_bool(crossOptions, SPVC_COMPILER_OPTION_GLSL_ES, SPVC_FALSE);
    spvc_compiler_options_set_bool(crossOptions, SPVC_COMPILER_OPTION_GLSL_VULKAN_SEMANTICS, SPVC_FALSE);
    spvc_compiler_options_set_bool(crossOptions, SPVC_COMPILER_OPTION_GLSL_SEPARATE_SHADER_OBJECTS, SPVC_TRUE);
    if (stage == EShLangVertex) {
        spvc_compiler_options_set_bool(crossOptions, SPVC_COMPILER_OPTION_FLIP_VERTEX_Y, SPVC_TRUE);
        spvc_compiler_options_set_bool(crossOptions, SPVC_COMPILER_OPTION_FIXUP_DEPTH_CONVENTION, SPVC_TRUE);
    }
    spvc_compiler_install_compiler_options(compiler, crossOptions);
}

// Names each combined image sampler after its texture unit and binds it there;
// adds a "sampler <unit> <slot>" header line per uniform that stays. Returns the
// dummy-sampler uniforms of textures that are also sampled, each with the sampled
// uniform that takes its place.
std::vector<std::pair<std::string, std::string>> BindCombinedSamplers(spvc_compiler compiler, spvc_variable_id dummy,
                                                                      std::string& header) {
    const spvc_combined_image_sampler* combined = nullptr;
    size_t combinedCount = 0;
    spvc_compiler_get_combined_image_samplers(compiler, &combined, &combinedCount);
    std::map<uint32_t, std::string> sampledName;  // texture unit -> its first sampled uniform
    for (size_t i = 0; i < combinedCount; ++i) {
        uint32_t unit = spvc_compiler_get_decoration(compiler, combined[i].image_id, SpvDecorationBinding);
        if (combined[i].sampler_id != dummy && !sampledName.count(unit))
            sampledName[unit] = "VelkT" + std::to_string(unit) + "S" + std::to_string(i);
    }
    std::vector<std::pair<std::string, std::string>> folded;  // dummy uniform -> sampled uniform
    for (size_t i = 0; i < combinedCount; ++i) {
        uint32_t unit = spvc_compiler_get_decoration(compiler, combined[i].image_id, SpvDecorationBinding);
        std::string uniformName = "VelkT" + std::to_string(unit) + "S" + std::to_string(i);
        spvc_compiler_set_name(compiler, combined[i].combined_id, uniformName.c_str());
        spvc_compiler_set_decoration(compiler, combined[i].combined_id, SpvDecorationBinding, unit);
        if (combined[i].sampler_id == dummy && sampledName.count(unit)) {
            folded.emplace_back(uniformName, sampledName[unit]);
            continue;
        }
        uint32_t slot = 0;
        if (combined[i].sampler_id != dummy)
            slot = spvc_compiler_get_decoration(compiler, combined[i].sampler_id, SpvDecorationBinding);
        header += "sampler " + std::to_string(unit) + " " + std::to_string(slot) + "\n";
    }
    return folded;
}

// Drops each folded uniform's declaration, then uses the sampled uniform wherever
// it stood. The names end in a digit and are whole identifiers.
std::string FoldDummySamplers(std::string generated, const std::vector<std::pair<std::string, std::string>>& folded) {
    for (const auto& [from, to] : folded) {
        std::string out;
        std::istringstream lines(generated);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.find("uniform") != std::string::npos && line.find(" " + from + ";") != std::string::npos)
                continue;
            out += line + "\n";
        }
        generated.clear();
        for (size_t at = 0;;) {
            size_t found = out.find(from, at);
            bool whole = found != std::string::npos &&
                         (found + from.size() == out.size() ||
                          !(std::isalnum(static_cast<unsigned char>(out[found + from.size()])) || out[found + from.size()] == '_'));
            if (found == std::string::npos) {
                generated += out.substr(at);
                break;
            }
            generated += out.substr(at, found - at);
            generated += whole ? to : from;
            at = found + from.size();
        }
    }
    return generated;
}

CompileResult Failed(std::string errors) {
    CompileResult result;
    result.Result = E_FAIL;
    result.Errors = std::move(errors);
    return result;
}

// GLSL 4.50 from the module through SPIRV-Cross, after the header.
CompileResult SpirvToGlsl(const std::vector<uint32_t>& spirv, EShLanguage stage, const Specialization& specialization,
                          const std::string& sourceName) {
    SpvcContext holder;
    spvc_context context = nullptr;
    auto fail = [&](const char* what) {
        std::string detail = context ? spvc_context_get_last_error_string(context) : "";
        return Failed(sourceName + ": error: " + what + (detail.empty() ? "" : ": " + detail) + "");
    };
    if (spvc_context_create(&context) != SPVC_SUCCESS) return fail("SPIRV-Cross context");
    holder.context = context;
    spvc_parsed_ir ir = nullptr;
    if (spvc_context_parse_spirv(context, spirv.data(), spirv.size(), &ir) != SPVC_SUCCESS)
        return fail("SPIR-V parse");
    spvc_compiler compiler = nullptr;
    if (spvc_context_create_compiler(context, SPVC_BACKEND_GLSL, ir, SPVC_CAPTURE_MODE_TAKE_OWNERSHIP, &compiler) !=
        SPVC_SUCCESS)
        return fail("SPIRV-Cross compiler");
    SetGlslOptions(compiler, stage);

    // Every texture read without a sampler (GetDimensions, Load) gets a combined
    // sampler of its own with the dummy sampler. A texture that is also sampled
    // then takes two sampler uniforms, which with twenty textures passes the
    // driver's limit of sampler uniforms per stage; such a texture's dummy uniform
    // is folded into its sampled one after generation (a size query ignores the
    // sampler), so that each texture unit has one uniform.
    spvc_variable_id dummy = 0;
    spvc_compiler_build_dummy_sampler_for_combined_images(compiler, &dummy);
    if (spvc_compiler_build_combined_image_samplers(compiler) != SPVC_SUCCESS) return fail("combined samplers");
    std::string header = "VELKGLSL1\n";
    header += specialization.Write();
    const std::vector<std::pair<std::string, std::string>> folded = BindCombinedSamplers(compiler, dummy, header);
    const char* glsl = nullptr;
    if (spvc_compiler_compile(compiler, &glsl) != SPVC_SUCCESS || !glsl) return fail("GLSL generation");
    std::string code = header + "\n" + FoldDummySamplers(glsl, folded);
    CompileResult result;
    result.Code.assign(code.begin(), code.end());
    result.Result = 0;
    return result;
}

CompileResult CompileHere(const std::string& source, const std::string& sourceName, const std::string& entryPoint,
                          const std::string& profile);

// HLSL to SPIR-V on the calling thread (see CompileHlslToSpirv).
std::optional<std::vector<uint32_t>> HlslToSpirv(const std::string& source, const std::string& sourceName,
                                                 const std::string& entryPoint, const std::string& profile,
                                                 std::string& errors) {
    InitializeOnce();
    EShLanguage stage;
    if (profile == "vs_5_0")
        stage = EShLangVertex;
    else if (profile == "ps_5_0")
        stage = EShLangFragment;
    else {
        errors = sourceName + ": error: unsupported profile " + profile;
        return std::nullopt;
    }

    glslang::TShader shader(stage);
    const char* text = source.c_str();
    const int length = static_cast<int>(source.size());
    const char* name = sourceName.c_str();
    shader.setStringsWithLengthsAndNames(&text, &length, &name, 1);
    shader.setPreamble(kPreamble);
    shader.setEntryPoint(entryPoint.c_str());
    shader.setSourceEntryPoint(entryPoint.c_str());
    shader.setEnvInput(glslang::EShSourceHlsl, stage, glslang::EShClientVulkan, 100);
    shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
    shader.setHlslIoMapping(true);
    const auto messages =
        static_cast<EShMessages>(EShMsgSpvRules | EShMsgVulkanRules | EShMsgReadHlsl | EShMsgHlslOffsets | EShMsgEnhanced);

    errors = NestingError(source, sourceName, stage, messages);
    if (!errors.empty()) return std::nullopt;
    if (!shader.parse(GetDefaultResources(), 100, false, messages)) {
        errors = FormatLog(shader.getInfoLog(), sourceName);
        return std::nullopt;
    }
    if (shader.getIntermediate()) {
        errors = EntryPointErrors(*shader.getIntermediate(), source, entryPoint, stage, sourceName);
        if (!errors.empty()) return std::nullopt;
    }
    glslang::TProgram program;
    program.addShader(&shader);
    if (!program.link(messages) || !program.mapIO()) {
        errors = FormatLog(std::string(shader.getInfoLog()) + program.getInfoLog(), sourceName);
        return std::nullopt;
    }
    glslang::TIntermediate* intermediate = program.getIntermediate(stage);
    if (!intermediate || intermediate->getNumEntryPoints() == 0) {
        errors = sourceName + ": error: entry point '" + entryPoint + "' not found";
        return std::nullopt;
    }

    std::vector<uint32_t> spirv;
    spv::SpvBuildLogger logger;
    glslang::SpvOptions options;
    options.disableOptimizer = false;  // runs the HLSL legalisation
    glslang::GlslangToSpv(*intermediate, spirv, &logger, &options);
    if (spirv.size() < 5) {
        errors = sourceName + ": error: SPIR-V generation failed: " + logger.getAllMessages() + "";
        return std::nullopt;
    }
    KeepTruncatingRemainder(spirv);
    return spirv;
}

}  // namespace

std::optional<std::vector<uint32_t>> CompileHlslToSpirv(const std::string& source, const std::string& sourceName,
                                                        const std::string& entryPoint, const std::string& profile,
                                                        std::string& errors) {
    return OnLargeStack([&] { return HlslToSpirv(source, sourceName, entryPoint, profile, errors); });
}

CompileResult Compile(const std::string& source, const std::string& sourceName, const std::string& entryPoint,
                      const std::string& profile) {
    return OnLargeStack([&] { return CompileHere(source, sourceName, entryPoint, profile); });
}

namespace {

CompileResult CompileHere(const std::string& source, const std::string& sourceName, const std::string& entryPoint,
                          const std::string& profile) {
    std::string errors;
    std::optional<std::vector<uint32_t>> spirv = HlslToSpirv(source, sourceName, entryPoint, profile, errors);
    if (!spirv) return Failed(errors);
    const EShLanguage stage = profile == "ps_5_0" ? EShLangFragment : EShLangVertex;

    // A pixel shader's branches on constant-buffer values become specialisation
    // constants: the GPU layer compiles a program per combination and draws the one
    // that matches the buffer (see spirv_specialize_gl.h). VELK_GL_SPECIALIZE=0
    // compiles the shader as it is.
    Specialization specialization;
    const char* specialize = std::getenv("VELK_GL_SPECIALIZE");
    if (stage == EShLangFragment && !(specialize && std::string(specialize) == "0"))
        specialization = SpecializeUniformConditions(*spirv, kMaxVariants);
    return SpirvToGlsl(*spirv, stage, specialization, sourceName);
}

}  // namespace

}  // namespace velk::gpu
