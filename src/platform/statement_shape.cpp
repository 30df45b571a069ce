#include "platform/statement_shape.h"

#include <cctype>
#include <cstring>
#include <string>
#include <utility>

namespace kova {
namespace statement {
namespace {

bool isIdentifierChar(unsigned char c) noexcept {
    return std::isalnum(c) != 0 || c == '_' || c == '$' || c >= 0x80;
}

// Copies `p` up to and including the byte `close` (a doubled `close` stays
// inside, as SQL quotes it). Null when it never closes.
const char* copyQuoted(const char* p, char close, std::string& out) {
    out += *p++;
    for (; *p != '\0'; ++p) {
        out += *p;
        if (*p != close) continue;
        if (close != ']' && p[1] == close) {
            out += *++p;
            continue;
        }
        return p + 1;
    }
    return nullptr;
}

} // namespace

// False when the text is not one the shape can stand for (a blob literal
// such as X'00', or quotes or a comment that never close): such a statement
// takes the plain road. SQLite has no tokenizer of its own to call.
bool shapeOf(const char* statement, Shape& shape) {
    shape.text.clear();
    shape.values.clear();
    for (const char* p = statement; *p != '\0';) {
        const char c = *p;
        if (c == '\'') {
            if (p != statement && isIdentifierChar(static_cast<unsigned char>(p[-1]))) return false;
            std::string value;
            for (++p;; ++p) {
                if (*p == '\0') return false;
                if (*p == '\'') {
                    if (p[1] != '\'') break;
                    ++p;
                }
                value += *p;
            }
            ++p; // the closing quote
            shape.text += '?';
            shape.values.push_back(std::move(value));
        } else if (c == '"' || c == '`' || c == '[') {
            p = copyQuoted(p, c == '[' ? ']' : c, shape.text);
            if (p == nullptr) return false;
        } else if (c == '-' && p[1] == '-') {
            while (*p != '\0' && *p != '\n')
                shape.text += *p++;
        } else if (c == '/' && p[1] == '*') {
            const char* end = std::strstr(p + 2, "*/");
            if (end == nullptr) return false;
            shape.text.append(p, end + 2);
            p = end + 2;
        } else {
            shape.text += *p++;
        }
    }
    return true;
}

} // namespace statement
} // namespace kova
