// Bounds on the shape of an HLSL text that the OpenGL layer's compiler chain is
// given, so that every text ends in a result in bounded time and memory.
//
// The chain is glslang's preprocessor, its recursive parser and the passes over the
// tree it builds (run on a thread with a large stack), SPIRV-Cross, and the
// driver's GLSL parser of the translated text. Measured on Mesa with llvmpipe:
// - glslang's parser recurses once per bracket, block, unary, conditional or
//   assignment operator, and its tree gets as deep; at 10000 such levels the chain
//   still compiles (in seconds), so kMaxNesting leaves room;
// - a chain of left-associative operators is parsed in a loop but makes a tree as
//   deep as it is long, over which glslang recurses: a million terms overflow the
//   256 MiB stack and 300000 take 40 s, while 10000 compile in half a second;
// - nested statements (if, else, for, while, do, switch) become nested control flow
//   in the translated text, which Mesa's parser refuses from about 1500 levels
//   ("memory exhausted") and which takes it seconds from 500; Direct3D's shader
//   model nests flow control 64 deep;
// - the driver's time doubles with each level of nested loops (12: 60 ms, 16: a
//   second, 32: more than a minute);
// - the preprocessor recurses per nested macro call in an argument, with memory
//   growing with the square of the depth (1000: a third of a second and 240 MB),
//   and per bracket or operator of an #if expression (a million overflow the stack);
//   a macro that uses a parameter twice doubles the text per nested call.
#pragma once

#include <string>
#include <string_view>

namespace velk::gpu {

constexpr int kMaxNesting = 1000;          // brackets, blocks, unary, conditional and assignment operators
constexpr int kMaxStatementNesting = 256;  // statements under if, else, for, while, do and switch
constexpr int kMaxLoopNesting = 16;        // loops: for, while and do
constexpr int kMaxChain = 10000;           // binary operators and member selections of one expression
constexpr int kMaxMacroNesting = 256;      // macro calls inside macro arguments
constexpr long kMaxMacroGrowth = 100000;   // tokens that macro calls may add to the text

// The first refusal for the text as written, before the preprocessor runs:
// directives whose expressions nest deeper than kMaxNesting, macro calls nested
// deeper than kMaxMacroNesting or adding more than kMaxMacroGrowth tokens. The
// function-like macros of `preamble` (compiled before the text) count too. Returns
// "<sourceName>(<line>): error: <what>", or empty.
std::string RawNestingError(std::string_view text, std::string_view preamble, const std::string& sourceName);

// The first refusal for preprocessed text (glslang's output, whose "#line"
// directives keep the lines of the text as written): nesting beyond kMaxNesting,
// statements nested beyond kMaxStatementNesting, loops beyond kMaxLoopNesting, an
// expression of more than
// kMaxChain operators. Returns "<sourceName>(<line>): error: <what>", or empty.
std::string PreprocessedNestingError(std::string_view preprocessed, const std::string& sourceName);

}  // namespace velk::gpu
