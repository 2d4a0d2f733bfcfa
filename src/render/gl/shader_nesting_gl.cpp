// The nesting bounds of shader_nesting_gl.h: two scans over tokens, one of the
// text as written (directives and macro calls), one of the preprocessed text
// (statements and expressions, as glslang's HLSL parser nests them).
#include "render/gl/shader_nesting_gl.h"

#include <cctype>
#include <cstring>
#include <map>
#include <vector>

namespace velk::gpu {

namespace {

bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

enum class TokenKind { End, Word, Number, Punct, Directive };

struct Token {
    TokenKind Kind = TokenKind::End;
    std::string_view Text;
    int Line = 1;
    bool LineStart = false;  // the first token of its line
};

// Splits HLSL into tokens: words, numbers, punctuators (the longest operator),
// and whole directive lines (with their continuation lines); skips spaces,
// comments and string literals; counts lines, following "#line N" directives.
class Tokens {
public:
    explicit Tokens(std::string_view text) : text_(text) {}

    Token Next() {
        bool lineStart = at_ == 0 || atLineStart_;
        for (;;) {
            if (at_ >= text_.size()) return {TokenKind::End, {}, line_, lineStart};
            const char c = text_[at_];
            if (c == '\n') {
                ++line_;
                ++at_;
                lineStart = true;
            } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
                ++at_;
            } else if (c == '\\' && at_ + 1 < text_.size() && (text_[at_ + 1] == '\n' || text_[at_ + 1] == '\r')) {
                ++at_;  // a line continuation
            } else if (text_.compare(at_, 2, "//") == 0) {
                while (at_ < text_.size() && text_[at_] != '\n') ++at_;
            } else if (text_.compare(at_, 2, "/*") == 0) {
                size_t end = text_.find("*/", at_ + 2);
                end = end == std::string_view::npos ? text_.size() : end + 2;
                for (; at_ < end; ++at_)
                    if (text_[at_] == '\n') ++line_;
            } else if (c == '"') {
                for (++at_; at_ < text_.size() && text_[at_] != '"' && text_[at_] != '\n'; ++at_)
                    if (text_[at_] == '\\') ++at_;
                ++at_;
            } else {
                break;
            }
        }
        atLineStart_ = false;
        const size_t start = at_;
        const int line = line_;
        const char c = text_[at_];
        if (c == '#' && lineStart) {
            // The directive up to the end of its line, continuation lines included.
            while (at_ < text_.size() && text_[at_] != '\n') {
                if (text_[at_] == '\\' && at_ + 1 < text_.size() && text_[at_ + 1] == '\n') {
                    ++line_;
                    ++at_;
                }
                ++at_;
            }
            std::string_view directive = text_.substr(start, at_ - start);
            FollowLineDirective(directive);
            return {TokenKind::Directive, directive, line, true};
        }
        if (IsWordChar(c) || (c == '.' && at_ + 1 < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_ + 1])))) {
            const bool number = std::isdigit(static_cast<unsigned char>(c)) || c == '.';
            while (at_ < text_.size() &&
                   (IsWordChar(text_[at_]) || (number && (text_[at_] == '.' ||
                                                          ((text_[at_] == '+' || text_[at_] == '-') &&
                                                           (text_[at_ - 1] == 'e' || text_[at_ - 1] == 'E'))))))
                ++at_;
            return {number ? TokenKind::Number : TokenKind::Word, text_.substr(start, at_ - start), line, lineStart};
        }
        static const char* const kLong[] = {"<<=", ">>=", "++", "--", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=",
                                            "<<",  ">>",  "<=", ">=", "==", "!=", "&&", "||", "::"};
        size_t length = 1;
        for (const char* op : kLong)
            if (text_.compare(at_, std::strlen(op), op) == 0) {
                length = std::strlen(op);
                break;
            }
        at_ += length;
        return {TokenKind::Punct, text_.substr(start, length), line, lineStart};
    }

private:
    // "#line N" numbers the next line N.
    void FollowLineDirective(std::string_view directive) {
        size_t i = 1;
        while (i < directive.size() && (directive[i] == ' ' || directive[i] == '\t')) ++i;
        if (directive.compare(i, 4, "line") != 0) return;
        i += 4;
        while (i < directive.size() && (directive[i] == ' ' || directive[i] == '\t')) ++i;
        long number = 0;
        bool digits = false;
        for (; i < directive.size() && std::isdigit(static_cast<unsigned char>(directive[i])) && number < (1 << 30); ++i) {
            number = number * 10 + (directive[i] - '0');
            digits = true;
        }
        if (digits) line_ = static_cast<int>(number) - 1;
    }

    std::string_view text_;
    size_t at_ = 0;
    int line_ = 1;
    bool atLineStart_ = true;
};

std::string Error(const std::string& sourceName, int line, const std::string& what) {
    return sourceName + "(" + std::to_string(line) + "): error: " + what;
}

bool IsAssignment(std::string_view p) {
    return p == "=" || p == "+=" || p == "-=" || p == "*=" || p == "/=" || p == "%=" || p == "&=" || p == "|=" ||
           p == "^=" || p == "<<=" || p == ">>=";
}

bool IsPrefixOperator(std::string_view p) {
    return p == "-" || p == "+" || p == "!" || p == "~" || p == "++" || p == "--";
}

// --- the text as written ---

struct Macro {
    long Copies = 1;  // the most uses of one parameter in the body, at least 1
    long Tokens = 0;  // of the body
};

// "#define NAME(params) body": the function-like macros of a text.
void CollectMacros(std::string_view text, std::map<std::string, Macro, std::less<>>& macros) {
    Tokens tokens(text);
    for (Token t = tokens.Next(); t.Kind != TokenKind::End; t = tokens.Next()) {
        if (t.Kind != TokenKind::Directive) continue;
        Tokens directive(t.Text.substr(1));
        Token define = directive.Next(), name = directive.Next();
        if (define.Text != "define" || name.Kind != TokenKind::Word) continue;
        const char* afterName = name.Text.data() + name.Text.size();
        if (afterName >= t.Text.data() + t.Text.size() || *afterName != '(') continue;  // object-like
        std::vector<std::string_view> parameters;
        Token p = directive.Next();
        for (p = directive.Next(); p.Kind != TokenKind::End && p.Text != ")"; p = directive.Next())
            if (p.Kind == TokenKind::Word) parameters.push_back(p.Text);
        std::map<std::string_view, long> uses;
        Macro macro;
        for (Token b = directive.Next(); b.Kind != TokenKind::End; b = directive.Next()) {
            ++macro.Tokens;
            for (std::string_view parameter : parameters)
                if (b.Text == parameter) macro.Copies = std::max(macro.Copies, ++uses[parameter]);
        }
        Macro& known = macros[std::string(name.Text)];
        known.Copies = std::max(known.Copies, macro.Copies);
        known.Tokens = std::max(known.Tokens, macro.Tokens);
    }
}

// The brackets and unary operators of one directive's expression.
std::string DirectiveNestingError(std::string_view directive, int line, const std::string& sourceName) {
    Tokens tokens(directive.substr(1));
    int depth = 0, unary = 0;
    bool operand = true;  // an operand may come next
    for (Token t = tokens.Next(); t.Kind != TokenKind::End; t = tokens.Next()) {
        if (t.Text == "(") {
            ++depth;
        } else if (t.Text == ")") {
            depth = std::max(0, depth - 1);
        } else if (t.Kind == TokenKind::Punct && operand && IsPrefixOperator(t.Text)) {
            ++unary;
        } else if (t.Kind == TokenKind::Punct) {
            unary = 0;
        }
        operand = t.Kind == TokenKind::Punct && t.Text != ")";
        if (depth + unary > kMaxNesting)
            return Error(sourceName, line,
                         "brackets and operators of a directive nested more than " + std::to_string(kMaxNesting) +
                             " levels deep");
    }
    return {};
}

}  // namespace

std::string RawNestingError(std::string_view text, std::string_view preamble, const std::string& sourceName) {
    std::map<std::string, Macro, std::less<>> macros;
    CollectMacros(preamble, macros);
    CollectMacros(text, macros);

    struct Open {
        bool Call = false;  // the argument list of a function-like macro
        long Copies = 1;    // how many times the tokens inside are copied
    };
    std::vector<Open> open;
    int calls = 0;
    long growth = 0;
    Tokens tokens(text);
    Token previous;
    for (Token t = tokens.Next(); t.Kind != TokenKind::End; previous = t, t = tokens.Next()) {
        const long copies = open.empty() ? 1 : open.back().Copies;
        if (t.Kind == TokenKind::Directive) {
            std::string error = DirectiveNestingError(t.Text, t.Line, sourceName);
            if (!error.empty()) return error;
            continue;
        }
        growth += copies - 1;
        if (t.Text == "(") {
            auto macro = previous.Kind == TokenKind::Word ? macros.find(previous.Text) : macros.end();
            if (macro == macros.end()) {
                open.push_back({false, copies});
            } else {
                open.push_back({true, std::min(copies * macro->second.Copies, kMaxMacroGrowth + 1)});
                growth += copies * macro->second.Tokens;
                if (++calls > kMaxMacroNesting)
                    return Error(sourceName, t.Line,
                                 "macro calls nested more than " + std::to_string(kMaxMacroNesting) +
                                     " levels deep in their arguments");
            }
        } else if (t.Text == ")" && !open.empty()) {
            if (open.back().Call) --calls;
            open.pop_back();
        }
        if (growth > kMaxMacroGrowth)
            return Error(sourceName, t.Line,
                         "nested macro calls copy their arguments into more than " + std::to_string(kMaxMacroGrowth) +
                             " tokens");
    }
    return {};
}

std::string PreprocessedNestingError(std::string_view preprocessed, const std::string& sourceName) {
    // What is open at a point of the text. Brackets, blocks and statements under
    // if/else/for/while/do/switch each nest one level; so does each unary,
    // conditional and assignment operator of the expression being read at that
    // level until the expression ends (they are right-recursive in the parser).
    // Binary operators and member selections only lengthen the expression's chain.
    enum class Kind { Block, Paren, Bracket, Control };
    enum class State { Header, Body, Done };
    struct Frame {
        Kind What = Kind::Block;
        State Control = State::Body;  // of a Control frame: its header, its body, or an if waiting for else
        bool If = false;
        bool Loop = false;
        bool Header = false;          // a Paren: the header of a control statement
        int Unary = 0, Conditional = 0, Assignment = 0;
        int Chain = 0;                // binary operators of the expression
        int Postfix = 0;              // member selections and postfix operators of the operand being read
        int Carried = 0;              // the deepest operand or closed bracket inside the expression
        int Words = 0, Others = 0;    // tokens inside a Paren (one word only: a cast)
    };
    std::vector<Frame> frames(1);  // the file's scope
    int nesting = 0, statements = 0, loops = 0, chain = 0;

    auto endExpression = [&](Frame& f) {
        nesting -= f.Unary + f.Conditional + f.Assignment;
        chain -= f.Chain + f.Postfix + f.Carried;
        f.Unary = f.Conditional = f.Assignment = f.Chain = f.Postfix = f.Carried = 0;
    };
    auto pop = [&] {
        Frame f = frames.back();
        endExpression(frames.back());
        frames.pop_back();
        if (f.What == Kind::Control) --statements, loops -= f.Loop;
        --nesting;
        Frame& parent = frames.back();
        if (f.What == Kind::Paren || f.What == Kind::Bracket) {
            const int inner = f.Chain + f.Postfix + f.Carried;  // already taken off `chain`
            if (inner > parent.Carried) {
                chain += inner - parent.Carried;
                parent.Carried = inner;
            }
        }
        return f;
    };
    // A statement ended at the level of the innermost frame: so did the bodies of
    // the control statements it was the body of; an if waits for its else.
    auto statementEnded = [&] {
        while (frames.size() > 1 && frames.back().What == Kind::Control && frames.back().Control == State::Body) {
            if (frames.back().If) {
                frames.back().Control = State::Done;
                return;
            }
            pop();
        }
    };
    // A binary operator ends its left operand: the operand's depth is carried.
    auto endOperand = [&](Frame& f) {
        nesting -= f.Unary;
        f.Unary = 0;
        chain -= f.Postfix;
        if (f.Postfix > f.Carried) chain += f.Postfix - f.Carried, f.Carried = f.Postfix;
        f.Postfix = 0;
    };
    auto push = [&](Frame f) {
        frames.push_back(f);
        ++nesting;
        if (f.What == Kind::Control) ++statements, loops += f.Loop;
    };

    Tokens tokens(preprocessed);
    bool operand = true;      // an operand may come next (a + or - is then a sign)
    bool castBefore = false;  // the last token closed a cast: "(float)"
    for (Token t = tokens.Next(); t.Kind != TokenKind::End; t = tokens.Next()) {
        if (t.Kind == TokenKind::Directive) continue;
        // An if whose body has ended takes an else, or ends and ends the statement
        // around it.
        while (frames.back().What == Kind::Control && frames.back().Control == State::Done) {
            if (t.Text == "else") break;
            pop();
            statementEnded();
        }
        const bool cast = castBefore;
        castBefore = false;
        Frame& top = frames.back();
        if (top.What == Kind::Paren && t.Text != ")") (t.Kind == TokenKind::Word ? top.Words : top.Others) += 1;
        const char* passed = nullptr;  // what opened a level here
        if (t.Kind == TokenKind::Word && (t.Text == "if" || t.Text == "for" || t.Text == "while" || t.Text == "switch")) {
            Frame f;
            f.What = Kind::Control;
            f.Control = State::Header;
            f.If = t.Text == "if";
            f.Loop = t.Text == "for" || t.Text == "while";
            push(f);
            passed = "a statement";
            operand = true;
        } else if (t.Kind == TokenKind::Word && (t.Text == "do" || t.Text == "else")) {
            if (t.Text == "else" && top.What == Kind::Control && top.Control == State::Done) {
                top.Control = State::Body;
                top.If = false;
            } else {
                Frame f;
                f.What = Kind::Control;
                f.Loop = t.Text == "do";
                push(f);
                passed = "a statement";
            }
            operand = true;
        } else if (t.Kind == TokenKind::Word || t.Kind == TokenKind::Number) {
            if (cast) {
                ++top.Unary, ++nesting;
                passed = "a cast";
            }
            operand = t.Text == "return" || t.Text == "case";
        } else if (t.Text == "(") {
            Frame f;
            f.What = Kind::Paren;
            if (top.What == Kind::Control && top.Control == State::Header) {
                f.Header = true;
            } else if (cast) {
                ++top.Unary, ++nesting;
            }
            push(f);
            passed = "a bracket";
            operand = true;
        } else if (t.Text == "[" || t.Text == "{") {
            if (t.Text == "{") endExpression(top);  // a body or an initializer list starts afresh
            Frame f;
            f.What = t.Text == "[" ? Kind::Bracket : Kind::Block;
            push(f);
            passed = t.Text == "[" ? "a bracket" : "a block";
            operand = true;
        } else if (t.Text == ")" || t.Text == "]") {
            if (top.What == (t.Text == ")" ? Kind::Paren : Kind::Bracket)) {
                const Frame f = pop();
                if (f.Header) {
                    frames.back().Control = State::Body;
                } else if (t.Text == ")" && f.Words == 1 && f.Others == 0) {
                    castBefore = true;
                }
            }
            operand = false;
        } else if (t.Text == "}") {
            while (frames.size() > 1 && frames.back().What != Kind::Block) pop();
            if (frames.size() > 1) pop();
            endExpression(frames.back());
            statementEnded();
            operand = true;
        } else if (t.Text == ";") {
            endExpression(top);
            if (top.What == Kind::Block || top.What == Kind::Control) statementEnded();
            operand = true;
        } else if (t.Text == ",") {
            endExpression(top);
            operand = true;
        } else if (t.Text == "?") {
            nesting -= top.Unary;
            top.Unary = 0;
            ++top.Conditional, ++nesting;
            passed = "a conditional operator";
            operand = true;
        } else if (t.Text == ":") {
            nesting -= top.Unary;
            top.Unary = 0;
            operand = true;
        } else if (IsAssignment(t.Text)) {
            nesting -= top.Unary;
            top.Unary = 0;
            ++top.Assignment, ++nesting;
            passed = "an assignment";
            operand = true;
        } else if (operand && IsPrefixOperator(t.Text)) {
            ++top.Unary, ++nesting;
            passed = "a unary operator";
        } else if (t.Text == "++" || t.Text == "--" || t.Text == ".") {
            ++top.Postfix, ++chain;  // the operand grows
            operand = t.Text == ".";
        } else if (t.Kind == TokenKind::Punct) {
            endOperand(top);
            ++top.Chain, ++chain;
            operand = true;
        }
        if (statements > kMaxStatementNesting)
            return Error(sourceName, t.Line,
                         "statements under if, else, for, while, do and switch nested more than " +
                             std::to_string(kMaxStatementNesting) + " levels deep");
        if (loops > kMaxLoopNesting)
            return Error(sourceName, t.Line,
                         "loops (for, while, do) nested more than " + std::to_string(kMaxLoopNesting) + " levels deep");
        if (passed && nesting > kMaxNesting)
            return Error(sourceName, t.Line,
                         std::string(passed) + " nested more than " + std::to_string(kMaxNesting) +
                             " levels deep (brackets, blocks, statements, unary, conditional and assignment operators)");
        if (chain > kMaxChain)
            return Error(sourceName, t.Line,
                         "an expression of more than " + std::to_string(kMaxChain) +
                             " operators (binary operators and member selections, nested brackets included)");
    }
    return {};
}

}  // namespace velk::gpu
