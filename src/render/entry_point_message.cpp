#include "render/entry_point_message.h"

#include <cctype>

namespace velk {

namespace {

bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The source with comments and string literals blanked (line breaks kept), so that
// offsets and lines stay those of the source.
std::string Code(std::string_view source) {
    std::string code(source);
    for (size_t i = 0; i < code.size(); ++i) {
        if (code.compare(i, 2, "//") == 0) {
            for (; i < code.size() && code[i] != '\n'; ++i) code[i] = ' ';
        } else if (code.compare(i, 2, "/*") == 0) {
            size_t end = code.find("*/", i + 2);
            end = end == std::string::npos ? code.size() : end + 2;
            for (; i < end; ++i)
                if (code[i] != '\n') code[i] = ' ';
            --i;
        } else if (code[i] == '"') {
            for (code[i++] = ' '; i < code.size() && code[i] != '"' && code[i] != '\n'; ++i) code[i] = ' ';
            if (i < code.size() && code[i] == '"') code[i] = ' ';
        }
    }
    return code;
}

size_t SkipSpaces(const std::string& code, size_t at) {
    while (at < code.size() && std::isspace(static_cast<unsigned char>(code[at]))) ++at;
    return at;
}

}  // namespace

EntryPointDefinition FindEntryPoint(std::string_view source, std::string_view name) {
    const std::string code = Code(source);
    EntryPointDefinition first;  // the first mention followed by "("
    bool mentioned = false;
    for (size_t at = code.find(name); !name.empty() && at != std::string::npos; at = code.find(name, at + 1)) {
        if ((at > 0 && IsWordChar(code[at - 1])) || (at + name.size() < code.size() && IsWordChar(code[at + name.size()])))
            continue;
        size_t open = SkipSpaces(code, at + name.size());
        if (open >= code.size() || code[open] != '(') continue;
        EntryPointDefinition found;
        size_t lineStart = code.rfind('\n', at);
        lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
        found.Line = 1;
        for (size_t i = 0; i < at; ++i) found.Line += code[i] == '\n';
        found.Column = static_cast<int>(at - lineStart) + 1;
        // The parameter list: each parameter's name is its last word before ":", "="
        // or the end of the parameter.
        int depth = 0;
        size_t close = open;
        std::string lastWord;
        bool named = false;
        for (size_t i = open; i < code.size(); ++i) {
            const char c = code[i];
            if (c == '(') ++depth;
            if (c == ')') --depth;
            if (depth == 0) {
                close = i;
                break;
            }
            if (IsWordChar(c) && !named) {
                if (i == 0 || !IsWordChar(code[i - 1])) lastWord.clear();
                lastWord += c;
            } else if (depth == 1 && (c == ':' || c == '=' || c == ',' || c == '[')) {
                if (!named && !lastWord.empty()) found.Parameters.push_back(lastWord);
                named = c != ',';
                if (c == ',') lastWord.clear();
            }
        }
        if (depth != 0) break;
        if (!named && !lastWord.empty() && !(found.Parameters.empty() && lastWord == "void"))
            found.Parameters.push_back(lastWord);
        if (!mentioned) first = found, mentioned = true;
        // A definition: ")" [":" SEMANTIC] "{".
        size_t after = SkipSpaces(code, close + 1);
        if (after < code.size() && code[after] == ':') {
            after = SkipSpaces(code, after + 1);
            while (after < code.size() && IsWordChar(code[after])) ++after;
            after = SkipSpaces(code, after);
        }
        if (after < code.size() && code[after] == '{') {
            found.Defined = true;
            return found;
        }
    }
    if (!mentioned) return {};
    return first;
}

std::string EntryPointError(std::string_view source, const std::string& sourceName, const std::string& entryPoint,
                            const std::string& text, MessagePlace place) {
    const EntryPointDefinition at = FindEntryPoint(source, entryPoint);
    std::string where = std::to_string(at.Line);
    if (place == MessagePlace::LineAndColumn) where += "," + std::to_string(at.Column);
    return sourceName + "(" + where + "): error: '" + entryPoint + "': " + text;
}

}  // namespace velk
