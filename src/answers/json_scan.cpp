#include "answers/json_scan.h"

#include <cstring>

namespace kova {
namespace scan {
namespace {

constexpr std::size_t kPadding = 16;
constexpr std::size_t kKeptBuffer = 64u * 1024u;

// The thread's kept buffer; `inUse` while a scan of this thread holds it (a
// schema never starts another scan, but nothing would break if one did).
struct Kept {
    std::unique_ptr<char[]> buffer;
    bool inUse = false;
};

Kept& kept() {
    thread_local Kept k;
    return k;
}

} // namespace

ScanText::ScanText(const std::string& body) {
    const std::size_t need = body.size() + kPadding;
    Kept& k = kept();
    if (need <= kKeptBuffer && !k.inUse) {
        if (!k.buffer) k.buffer.reset(new char[kKeptBuffer]);
        k.inUse = true;
        _kept = true;
        _text = k.buffer.get();
    } else {
        _own.reset(new char[need]);
        _text = _own.get();
    }
    std::memcpy(_text, body.data(), body.size());
    std::memset(_text + body.size(), 0, kPadding);
}

ScanText::~ScanText() {
    if (_kept) kept().inUse = false;
}

} // namespace scan
} // namespace kova
