#ifndef KOVA_JSON_SCAN_H
#define KOVA_JSON_SCAN_H

// One pass of RapidJSON's event reader over an answer, keeping only what a
// reader asks for: no tree of the answer is built. A scan either gives
// exactly what Json::Reader and the tree readers would, or declines, and the
// caller then reads the body with Json::Reader as it always has: Json::Reader
// stays the judge of what an answer holds.
//
// RapidJSON runs with its strictest settings, so every body it accepts is one
// that Json::Reader reads the same way. What Json::Reader reads differently
// declines: comments, trailing data, leading zeros, a lone "-", fractions,
// exponents and integers beyond 64 bits (Json::Reader converts those by its
// own rules), raw control characters in strings, a high surrogate without
// its low half, nesting deeper than kMaxDepth (Json::Reader reads up to
// kMaxJsonDepth, so there the tree decides), a key repeated in an object
// the reader reads (Json::Reader keeps the last), and a body that parseJson
// would not read (json_util.h: the scan adds up the same cost). Bytes that are not
// UTF-8 go through unchanged, as Json::Reader keeps them. A body holding NUL
// ends there for RapidJSON: inside the value that is an error (declines);
// after it, Json::Reader ignores what follows too.
//
// A schema tells the scan which values matter. Its nodes are small ints;
// kSkip marks a value that is not read (its insides are only walked), kAbort
// makes the scan decline. Interface:
//   int root();                                 node of the whole body
//   int key(int object, const char* k, size_t n, unsigned& bit);
//                                               node of a member; `bit` (0 or
//                                               one bit) detects repeats
//   int element(int array);                     node of an array's elements
//   int startObject(int node), startArray(int node);
//                                               node whose members/elements
//                                               follow (kSkip: walk only)
//   bool endObject(int node), endArray(int node);
//   bool string(int node, const char* s, size_t n);
//   bool scalar(int node, Json::Value&& v);     null, bool, integer
// All of them are called for nodes other than kSkip only.

#include "json_util.h"

#include <json/value.h>

// Strings are scanned 16 bytes at a time where the target always has SSE2
// (x86-64); ARMv7 gets RapidJSON's byte loop (its NEON is not in every armhf
// processor).
#if defined(__SSE2__) && !defined(RAPIDJSON_SSE2)
#define RAPIDJSON_SSE2
#endif
// Parse errors are return values; nothing in the event reader throws.
#include <rapidjson/reader.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>

namespace kova {
namespace scan {

constexpr int kSkip = -1;
constexpr int kAbort = -2;

// RapidJSON's recursive reader (faster than its iterative one, and with no
// heap of its own) takes 300 to 450 bytes of the host thread's stack per
// level with these handlers (x86-64, optimised): the handler stops it at this
// depth, so a scan stays within about 35 KiB however deep the body. A deeper
// body declines, and the tree reads it (up to kMaxJsonDepth, json_util.h).
// The answers of every provider nest under a dozen levels.
constexpr std::size_t kMaxDepth = 64;
static_assert(kMaxDepth <= kMaxJsonDepth, "the scan declines what the tree may still read");

// No body up to this size can cost more than parseJson allows: no token costs
// more than one "[" (cost::kArray) per byte of its text (a key's count adds
// its own bytes once more), and the text itself counts three times its
// bytes. The scan counts the cost of larger bodies only, and of these, keys
// as they stand in the body (keyText).
constexpr std::int64_t kMostCostPerByte = cost::kArray;
static_assert(cost::kObject <= kMostCostPerByte && cost::kSeparator <= kMostCostPerByte &&
                  cost::kString <= 2 * kMostCostPerByte,
              "a token costs at most kMostCostPerByte per byte of its text");
constexpr std::size_t kUncountedBody =
    static_cast<std::size_t>(cost::kMaxReadCost / (3 + kMostCostPerByte));

// RapidJSON's own allocator returns null when memory runs out, which its
// stack does not check; this one fails as every allocation of the library
// does, and the exported functions' guard reports it.
class Allocator {
public:
    static const bool kNeedFree = true;
    void* Malloc(std::size_t size) {
        if (size == 0) return nullptr;
        void* p = std::malloc(size);
        if (p == nullptr) throw std::bad_alloc();
        return p;
    }
    void* Realloc(void* original, std::size_t, std::size_t size) {
        if (size == 0) {
            std::free(original);
            return nullptr;
        }
        void* p = std::realloc(original, size);
        if (p == nullptr) throw std::bad_alloc();
        return p;
    }
    static void Free(void* p) { std::free(p); }
};

template <typename Schema>
class Handler {
public:
    // `textBytes`: the body's length, which the NUL that ends a body for
    // Json::Reader can only shorten.
    // `body`, and `copy`: the scan's copy of it, which RapidJSON decodes its
    // strings in.
    Handler(Schema& schema, const std::string& body, const char* copy)
        : _schema(schema), _body(body.data()), _bodyEnd(body.data() + body.size()), _copy(copy),
          _counted(body.size() > kUncountedBody), _left(cost::forTokens(body.size(), 0)) {}

    bool Null() {
        return scalar([] { return Json::Value(); });
    }
    bool Bool(bool b) {
        return scalar([b] { return Json::Value(b); });
    }
    bool Int(int i) {
        return scalar([i] { return Json::Value(Json::Int64(i)); });
    }
    bool Uint(unsigned u) {
        return scalar([u] { return fromUnsigned(u); });
    }
    bool Int64(std::int64_t i) {
        return scalar([i] { return Json::Value(Json::Int64(i)); });
    }
    bool Uint64(std::uint64_t u) {
        return scalar([u] { return fromUnsigned(u); });
    }
    // Json::Reader keeps a non-negative integer as a signed one only up to the
    // largest int (not Int64): from 2^31 on, it is unsigned. Negative integers
    // stay signed.
    static Json::Value fromUnsigned(std::uint64_t u) {
        if (u <= static_cast<std::uint64_t>(Json::Value::maxInt))
            return Json::Value(Json::Int64(u));
        return Json::Value(Json::UInt64(u));
    }
    // Fractions, exponents and integers beyond 64 bits: Json::Reader's own
    // conversion (and its refusals, 1e400) decide, wherever they stand.
    bool Double(double) { return false; }
    bool RawNumber(const char*, rapidjson::SizeType, bool) { return false; }

    bool String(const char* s, rapidjson::SizeType n, bool) {
        if (_counted && (!count(cost::kString) || !comma())) return false;
        const int node = next();
        if (node == kSkip) return true;
        return node != kAbort && _schema.string(node, s, n);
    }

    bool StartObject() { return (!_counted || count(cost::kObject)) && open(true); }
    bool StartArray() { return (!_counted || count(cost::kArray)) && open(false); }

    // A key, the ":" after it and the "," before it but for the first.
    bool Key(const char* s, rapidjson::SizeType n, bool) {
        Frame& f = top();
        if (_counted) {
            if (!count(cost::kString + cost::kSeparator + (f.any ? cost::kSeparator : 0) +
                       keyText(s, n)))
                return false;
            f.any = true;
        }
        if (f.node == kSkip) {
            _pending = kSkip;
            return true;
        }
        unsigned bit = 0;
        _pending = _schema.key(f.node, s, n, bit);
        if (bit != 0) {
            if ((f.seen & bit) != 0) return false; // Json::Reader keeps the last
            f.seen |= bit;
        }
        return _pending != kAbort;
    }

    bool EndObject(rapidjson::SizeType) {
        const int node = top().node;
        --_depth;
        return node == kSkip || _schema.endObject(node);
    }
    bool EndArray(rapidjson::SizeType) {
        const int node = top().node;
        --_depth;
        return node == kSkip || _schema.endArray(node);
    }

    // Also for a body of one scalar, which adds no token.
    bool fits() const { return !_counted || _tokens <= _left; }

private:
    struct Frame {
        int node;
        unsigned seen;
        bool object;
        bool any; // an element or member came already (counted only)
    };

    Frame& top() { return _frames[_depth - 1]; }

    // The node of the value that starts now.
    int next() {
        if (_depth == 0) return _schema.root();
        const Frame& f = top();
        if (f.node == kSkip) return kSkip;
        return f.object ? _pending : _schema.element(f.node);
    }

    // The "," before an element of an array but its first; a member's comes
    // with its key.
    bool comma() {
        if (_depth == 0 || top().object) return true;
        Frame& f = top();
        if (!f.any) {
            f.any = true;
            return true;
        }
        return count(cost::kSeparator);
    }

    template <typename Make>
    bool scalar(Make make) {
        if (_counted && !comma()) return false;
        const int node = next();
        if (node == kSkip) return true;
        return node != kAbort && _schema.scalar(node, make());
    }

    bool open(bool object) {
        if (_depth == kMaxDepth || (_counted && !comma())) return false;
        int node = next();
        if (node == kAbort) return false;
        if (node != kSkip) node = object ? _schema.startObject(node) : _schema.startArray(node);
        if (node == kAbort) return false;
        _frames[_depth++] = Frame{node, 0, object, false};
        return true;
    }

    // The length in the body of the key whose decoded text starts at `s` in
    // the copy, quotes and escapes included, as parseJson counts it: decoded
    // in place, the key began at the same place in the body. RapidJSON's
    // reader keeps its position to itself until the key is handed over.
    std::int64_t keyText(const char* s, std::size_t n) const {
        const char* const open = _body + (s - _copy) - 1;
        // Most keys hold no escape: then the body has the key's n bytes as
        // decoded and its closing quote right after them. A key with an
        // escape has its first backslash among those n bytes.
        const char* const close = open + 1 + n;
        if (close < _bodyEnd && *close == '"' && std::memchr(open + 1, '\\', n) == nullptr)
            return static_cast<std::int64_t>(n) + 2;
        for (const char* p = open + 1; p < _bodyEnd; ++p) {
            if (*p == '\\') {
                ++p;
            } else if (*p == '"') {
                return p + 1 - open;
            }
        }
        return _bodyEnd - open;
    }

    // The cost of the tokens as parseJson adds it up (json_util.h).
    bool count(std::int64_t tokens) {
        _tokens += tokens;
        return _tokens <= _left;
    }

    Schema& _schema;
    const char* const _body;
    const char* const _bodyEnd;
    const char* const _copy;
    Frame _frames[kMaxDepth];
    std::size_t _depth = 0;
    int _pending = kSkip;
    const bool _counted; // the body may cost more than parseJson allows
    std::int64_t _tokens = 0;
    const std::int64_t _left;
};

// The copy of an answer that a scan decodes its strings in, in place: no
// string is copied through RapidJSON's own stack, and a schema may keep
// pointers into it until the scan ends, its finish included. It is zero-padded past the end, as
// the SSE2 string scan loads aligned 16-byte blocks that may reach up to 15
// bytes beyond it. An answer of a few dozen kilobytes goes into a buffer the
// thread keeps (one per thread, whatever the schema): it then costs no
// allocation of its own per call, nor the heap consolidation a large
// allocation starts. Larger bodies get a buffer of their own, freed with
// this object.
class ScanText {
public:
    explicit ScanText(const std::string& body);
    ~ScanText();
    ScanText(const ScanText&) = delete;
    ScanText& operator=(const ScanText&) = delete;

    char* data() const { return _text; }

private:
    std::unique_ptr<char[]> _own;
    char* _text = nullptr;
    bool _kept = false; // _text is the thread's kept buffer
};

// True when RapidJSON read all of `body` into `schema` without declining;
// then `finish()` runs, while the texts the schema keeps pointers to are
// still there, and its result is the scan's.
template <typename Schema, typename Finish>
bool run(const std::string& body, Schema& schema, Finish&& finish) {
    rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, Allocator> reader;
    ScanText text(body);
    // RapidJSON stops at NUL, see above.
    rapidjson::InsituStringStream in(text.data());
    Handler<Schema> handler(schema, body, text.data());
    // Recursive: the handler bounds its depth (kMaxDepth).
    constexpr unsigned flags = rapidjson::kParseInsituFlag;
    return !reader.Parse<flags>(in, handler).IsError() && handler.fits() && finish();
}

} // namespace scan
} // namespace kova

#endif
