#ifndef KOVA_FUZZ_JSON_PARSERS_H
#define KOVA_FUZZ_JSON_PARSERS_H

// Every parser the library reads provider answers with. Each must agree with
// Json::Reader (comments allowed) on every input: same success, same value.
// A new parser is one more line in kParsers.

#include "json_util.h"

#include <json/reader.h>
#include <json/value.h>

#include <cstdlib>
#include <exception>
#include <string>

namespace kova_fuzz {

struct Parser {
    const char* name;
    bool (*parse)(const std::string&, Json::Value&);
};

inline const Parser kParsers[] = {
    {"kova::parseJson", &kova::parseJson},
};

// The reference: jsoncpp's own reader; past its nesting limit it throws,
// which counts as a failed parse. A body past the library's bounds (nesting,
// the memory a tree would take; their own tests hold them) does not parse
// either: a fuzz input of 4 KiB can nest past 200.
inline bool referenceParse(const std::string& text, Json::Value& out) {
    try {
        if (!kova::treeFits(text)) return false;
        Json::Reader reader;
        return reader.parse(text, out, true);
    } catch (const std::exception&) {
        return false;
    }
}

inline void expectParsersAgree(const std::string& text) {
    Json::Value expected;
    const bool ok = referenceParse(text, expected);
    for (const Parser& p : kParsers) {
        Json::Value got;
        const bool parsed = p.parse(text, got);
        if (parsed != ok || (ok && !(got == expected))) {
            std::fprintf(stderr, "%s disagrees with Json::Reader (reader: %s, %s: %s)\n", p.name,
                         ok ? "parses" : "fails", p.name, parsed ? "parses" : "fails");
            std::abort();
        }
    }
}

} // namespace kova_fuzz

#endif
