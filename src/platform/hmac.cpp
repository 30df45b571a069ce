#include "hmac.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/opensslv.h>
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
#include <openssl/core_names.h>
#include <openssl/params.h>
#endif

#include <algorithm>
#include <climits>
#include <vector>

namespace kova {
namespace {

#if OPENSSL_VERSION_NUMBER >= 0x30000000L
// OpenSSL 3 looks the algorithm up in its provider store on every one-shot
// call (HMAC(), EVP_Digest() with EVP_sha256()), under locks and reference
// counts that every thread shares: with eight threads one HMAC takes some
// five times as long as alone. Each thread fetches once and keeps its
// contexts; a computation only sets the key (HMAC) or starts the digest
// again. The contexts hold no descriptor, so a forked child may go on using
// its copy.
class ThreadDigests {
public:
    ThreadDigests() = default;
    ThreadDigests(const ThreadDigests&) = delete;
    ThreadDigests& operator=(const ThreadDigests&) = delete;
    ~ThreadDigests();

    // Null when OpenSSL cannot give them; the caller then takes the one-shot
    // form.
    EVP_MAC_CTX* hmacSha256();
    EVP_MD_CTX* sha256Context();
    const EVP_MD* sha256Digest() const { return _md; }

    // After a failed computation: made again on the next use.
    void dropHmac();
    void dropDigest();

private:
    EVP_MAC_CTX* _mac = nullptr;
    EVP_MD* _md = nullptr;
    EVP_MD_CTX* _digest = nullptr;
};

thread_local ThreadDigests t_digests;
// Set once this thread's contexts are gone: a digest asked for by another
// thread_local object's destructor then takes the one-shot form.
thread_local bool t_digestsGone = false;

ThreadDigests::~ThreadDigests() {
    dropHmac();
    dropDigest();
    t_digestsGone = true;
}

EVP_MAC_CTX* ThreadDigests::hmacSha256() {
    if (_mac != nullptr) return _mac;
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (mac == nullptr) return nullptr;
    _mac = EVP_MAC_CTX_new(mac);
    EVP_MAC_free(mac); // the context holds its own reference
    if (_mac == nullptr) return nullptr;
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_end(),
    };
    if (EVP_MAC_CTX_set_params(_mac, params) != 1) dropHmac();
    return _mac;
}

EVP_MD_CTX* ThreadDigests::sha256Context() {
    if (_digest != nullptr) return _digest;
    _md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    _digest = _md != nullptr ? EVP_MD_CTX_new() : nullptr;
    if (_digest == nullptr) dropDigest();
    return _digest;
}

void ThreadDigests::dropHmac() {
    EVP_MAC_CTX_free(_mac); // clears the key's state
    _mac = nullptr;
}

void ThreadDigests::dropDigest() {
    EVP_MD_CTX_free(_digest);
    EVP_MD_free(_md);
    _digest = nullptr;
    _md = nullptr;
}

// The thread's kept HMAC-SHA256; false when it cannot be used.
bool keptHmacSha256(const std::string& key, const std::string& message, unsigned char* digest,
                    std::size_t& length) {
    // An empty key is left to the one-shot form: OpenSSL 3.0's HMAC keeps a
    // byte for it that a later empty key does not free.
    if (t_digestsGone || key.empty()) return false;
    EVP_MAC_CTX* mac = t_digests.hmacSha256();
    if (mac == nullptr) return false;
    if (EVP_MAC_init(mac, reinterpret_cast<const unsigned char*>(key.data()), key.size(),
                     nullptr) == 1 &&
        EVP_MAC_update(mac, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) == 1 &&
        EVP_MAC_final(mac, digest, &length, EVP_MAX_MD_SIZE) == 1) {
        return true;
    }
    t_digests.dropHmac();
    return false;
}

// The thread's kept SHA-256; false when it cannot be used.
bool keptSha256(const std::string& message, unsigned char* digest, unsigned int& length) {
    if (t_digestsGone) return false;
    EVP_MD_CTX* context = t_digests.sha256Context();
    if (context == nullptr) return false;
    if (EVP_DigestInit_ex(context, t_digests.sha256Digest(), nullptr) == 1 &&
        EVP_DigestUpdate(context, message.data(), message.size()) == 1 &&
        EVP_DigestFinal_ex(context, digest, &length) == 1) {
        return true;
    }
    t_digests.dropDigest();
    return false;
}
#endif

std::string hex(const unsigned char* digest, unsigned int length) {
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        // High nibble first: byte 0xa7 gives "a", then "7".
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0x0f];
    }
    return text;
}

std::string hexOf(const std::string& bytes) {
    return hex(reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<unsigned int>(bytes.size()));
}

} // namespace

std::string hmacSha256(const std::string& key, const std::string& message) {
    if (key.size() > static_cast<std::size_t>(INT_MAX)) return std::string();
    unsigned char digest[EVP_MAX_MD_SIZE];
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
    std::size_t kept = 0;
    if (keptHmacSha256(key, message, digest, kept))
        return std::string(reinterpret_cast<const char*>(digest), kept);
#endif
    unsigned int length = 0;
    // Where the thread's context cannot be had: the one-shot form.
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest,
             &length) == nullptr) {
        return std::string();
    }
    return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string sha256(const std::string& message) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
    if (keptSha256(message, digest, length))
        return std::string(reinterpret_cast<const char*>(digest), length);
#endif
    if (EVP_Digest(message.data(), message.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        return std::string();
    return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string hmacSha256Hex(const std::string& key, const std::string& message) {
    return hexOf(hmacSha256(key, message));
}

std::string sha256Hex(const std::string& message) {
    return hexOf(sha256(message));
}

// OpenSSL's block coder writes the standard alphabet with padding; the URL
// alphabet is its two characters swapped and the padding dropped.
std::string base64url(const std::string& bytes) {
    if (bytes.size() > static_cast<std::size_t>(INT_MAX / 4 * 3 - 3)) return std::string();
    std::vector<unsigned char> text(4 * ((bytes.size() + 2) / 3) + 1);
    const int n = EVP_EncodeBlock(text.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    std::string out(reinterpret_cast<const char*>(text.data()),
                    static_cast<std::size_t>(n > 0 ? n : 0));
    while (!out.empty() && out.back() == '=')
        out.pop_back();
    std::replace(out.begin(), out.end(), '+', '-');
    std::replace(out.begin(), out.end(), '/', '_');
    return out;
}

bool fromBase64url(const std::string& text, std::string& bytes) {
    std::string standard = text;
    while (!standard.empty() && standard.back() == '=' && text.size() - standard.size() < 2)
        standard.pop_back();
    for (char& c : standard) {
        const bool plain =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (c == '-')
            c = '+';
        else if (c == '_')
            c = '/';
        else if (!plain)
            return false;
    }
    if (standard.size() % 4 == 1 || standard.size() > static_cast<std::size_t>(INT_MAX - 3))
        return false;
    const std::size_t padding = (4 - standard.size() % 4) % 4;
    standard.append(padding, '=');
    std::vector<unsigned char> out(standard.size() / 4 * 3 + 1);
    const int n =
        EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(standard.data()),
                        static_cast<int>(standard.size()));
    if (n < 0 || static_cast<std::size_t>(n) < padding) return false;
    // The decoder counts the padding's zero bytes too.
    bytes.assign(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(n) - padding);
    return true;
}

bool equalInConstantTime(const std::string& a, const std::string& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace kova
