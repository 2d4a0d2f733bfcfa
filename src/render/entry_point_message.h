// The GPU layers' own refusals of a shader's entry point (a signature the renderer
// cannot draw with), in the same words on every platform, pointing at the line
// where the entry point is defined.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velk {

struct EntryPointDefinition {
    bool Defined = false;  // a definition was found (not only a mention)
    int Line = 1;          // 1 when the name is not found
    int Column = 1;  // of the name
    std::vector<std::string> Parameters;  // the parameters' names, in order
};

// Where the function `name` is defined in the HLSL `source`: the first place outside
// comments and string literals where the name stands as a word, followed by a
// parameter list, an optional ": SEMANTIC" and a body; a declaration ending in ";",
// a call and a mention in a comment do not count. Without a definition, the first
// such mention followed by "(" outside comments; without one, line 1.
EntryPointDefinition FindEntryPoint(std::string_view source, std::string_view name);

// How a platform's compiler writes where a message points.
enum class MessagePlace { Line, LineAndColumn };

// One line, without a line break: "<sourceName>(<line>): error: '<entry>': <text>",
// or "(<line>,<column>)" for LineAndColumn, at the entry point's definition.
std::string EntryPointError(std::string_view source, const std::string& sourceName, const std::string& entryPoint,
                            const std::string& text, MessagePlace place);

}  // namespace velk
