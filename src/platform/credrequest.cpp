// KOVA::CredRequest over libcurl.
//
// This unit never logs: URLs, headers and bodies carry tokens, and the
// callers log what a failure means to them from GetError().

#include "kova_credrequest.h"

#include "platform/credrequest_outcome.h"
#include "platform/curl_handles.h"
#include "platform/forks.h"
#include "platform/loopback.h"

#include "credrequest_access.h"

#include "json_util.h"

#include <curl/curl.h>

#include <pthread.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace KOVA {
namespace {

constexpr size_t kMaxBody = 16u * 1024u * 1024u;
constexpr long kMaxTimeoutSeconds = 86400; // the settings' own ceiling

using kova::CurlHeaders;
using kova::CurlString;
using kova::CurlUrl;

// Once per process, never undone: the host process may use curl itself, and
// curl_global_cleanup would pull it from under it.
bool curlReady() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ready;
}

// Requests sent by this process, for RequestsSent().
std::atomic<unsigned long> g_requestsSent{0};

// The easy handle of this thread, reused by every request so that its
// connection and TLS session caches keep connections alive. A child of fork()
// shares its parent's sockets and TLS state: reusing or closing the inherited
// handle would write on the parent's connections, so the child keeps it
// (kova::keepInherited) and starts its own.
class ThreadHandle {
public:
    ThreadHandle() = default;
    ThreadHandle(const ThreadHandle&) = delete;
    ThreadHandle& operator=(const ThreadHandle&) = delete;
    ~ThreadHandle();

    // Null when curl cannot give a handle.
    CURL* get() {
        if (_handle != nullptr && _forks != kova::forksSoFar()) release();
        if (_handle == nullptr) {
            _handle = curl_easy_init();
            _forks = kova::forksSoFar();
        }
        return _handle;
    }

private:
    void release() {
        if (_handle == nullptr) return;
        if (_forks == kova::forksSoFar()) {
            curl_easy_cleanup(_handle);
        } else {
            kova::keepInherited(_handle);
        }
        _handle = nullptr;
    }

    CURL* _handle = nullptr;
    unsigned _forks = 0;

public:
    // The memory of an answer body that ended, kept for the next request of
    // this thread: a body of tens of kilobytes freed each call makes glibc
    // give the arena's top back (madvise), and the TLB shootdown that costs
    // slows every thread of the host. Only up to kMaxKeptBody: a large
    // answer's memory goes back at once. A forked child keeps its copy: the
    // memory is its own, unlike the handle's sockets.
    std::string kept;
};

constexpr std::size_t kMaxKeptBody = 256u * 1024u;

thread_local ThreadHandle t_handle;
// Set once this thread's handle is gone: a body that outlives it (one held by
// another thread_local object) is then simply freed.
thread_local bool t_handleGone = false;

ThreadHandle::~ThreadHandle() {
    release();
    t_handleGone = true;
}

// An empty body, with the thread's kept memory when there is some.
std::string keptBody() noexcept {
    std::string body;
    if (!t_handleGone) body.swap(t_handle.kept);
    body.clear();
    return body;
}

// Takes the memory of a body its owner is done with, keeping the larger of it
// and what the thread keeps already when it is within the cap; `body` is
// left empty and without memory.
void keepBodyMemory(std::string& body) noexcept {
    if (!t_handleGone && body.capacity() <= kMaxKeptBody &&
        body.capacity() > t_handle.kept.capacity())
        body.swap(t_handle.kept);
    std::string().swap(body);
}

// Clears every option when a request ends, so the shared handle holds no
// pointer into a CredRequest that may be gone by the next use.
class HandleReset {
public:
    explicit HandleReset(CURL* h) : _h(h) {}
    HandleReset(const HandleReset&) = delete;
    HandleReset& operator=(const HandleReset&) = delete;
    ~HandleReset() { curl_easy_reset(_h); }

private:
    CURL* _h;
};

bool isTokenChar(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool isToken(const std::string& name) {
    if (name.empty()) return false;
    for (const char c : name) {
        if (!isTokenChar(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// Strings, numbers and booleans can be sent as text; null, arrays and
// objects cannot.
bool scalarText(const Json::Value& value, std::string& text) {
    if (!value.isString() && !value.isNumeric() && !value.isBool()) return false;
    text = kova::asStringOrEmpty(value);
    return true;
}

bool isBlankOnly(const std::string& value) {
    return value.find_first_not_of(" \t") == std::string::npos;
}

// Collects the result of every curl_easy_setopt: one failure fails the
// request before it is sent, as a half-configured request must never go out.
// curl checks option argument types only for C callers, so every value given
// here has the exact type its option reads (long, curl_off_t, a pointer).
class Options {
public:
    explicit Options(CURL* h) : _h(h) {}

    template <typename T>
    void set(CURLoption option, T value) {
        if (_rc == CURLE_OK) _rc = curl_easy_setopt(_h, option, value);
    }
    CURLcode result() const { return _rc; }

private:
    CURL* _h;
    CURLcode _rc = CURLE_OK;
};

// Where the write callback puts the answer body.
struct Sink {
    CURL* handle = nullptr;
    std::string* body = nullptr;
    bool started = false;
    bool tooLarge = false;
    bool noMemory = false;
};

// A chunked answer announces no length, so the cap is enforced here too;
// returning less than offered makes curl abort the transfer.
size_t writeBody(char* data, size_t size, size_t count, void* user) {
    Sink& sink = *static_cast<Sink*>(user);
    const size_t n = size * count;
    if (n > kMaxBody - sink.body->size()) {
        sink.tooLarge = true;
        return 0;
    }
    try {
        if (!sink.started) {
            sink.started = true;
            curl_off_t length = -1;
            if (curl_easy_getinfo(sink.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) ==
                    CURLE_OK &&
                length > 0 && static_cast<unsigned long long>(length) <= kMaxBody) {
                sink.body->reserve(static_cast<size_t>(length));
            }
        }
        sink.body->append(data, n);
    } catch (const std::exception&) {
        sink.noMemory = true;
        return 0;
    }
    return n;
}

// A header of the answer is kept only when it is one of the few the library
// reads, and only this long: nothing a provider sends can grow it further.
constexpr size_t kMaxKeptHeader = 16u * 1024u;

bool headerNamed(const char* line, size_t length, const char* name, size_t& valueStart) {
    const size_t n = std::strlen(name);
    if (length <= n || line[n] != ':' || strncasecmp(line, name, n) != 0) return false;
    valueStart = n + 1;
    return true;
}

// Where the header callback puts the headers it keeps. A status line starts
// a new answer (after a 100 Continue, say): what came before is dropped.
struct HeaderSink {
    AnswerHeaders* headers = nullptr;
};

size_t readHeader(char* data, size_t size, size_t count, void* user) {
    const size_t n = size * count;
    AnswerHeaders& kept = *static_cast<HeaderSink*>(user)->headers;
    try {
        if (n >= 5 && std::strncmp(data, "HTTP/", 5) == 0) {
            kept = AnswerHeaders();
            return n;
        }
        size_t start = 0;
        std::string* slot = nullptr;
        if (headerNamed(data, n, "Retry-After", start))
            slot = &kept.retryAfter;
        else if (headerNamed(data, n, "X-App-Usage", start))
            slot = &kept.appUsage;
        else if (headerNamed(data, n, "X-Business-Use-Case-Usage", start))
            slot = &kept.businessUseCaseUsage;
        if (slot == nullptr) return n;
        size_t end = n;
        while (end > start && (data[end - 1] == '\r' || data[end - 1] == '\n' ||
                               data[end - 1] == ' ' || data[end - 1] == '\t'))
            --end;
        while (start < end && (data[start] == ' ' || data[start] == '\t'))
            ++start;
        if (end - start <= kMaxKeptHeader) slot->assign(data + start, end - start);
    } catch (const std::exception&) {
        // A header that cannot be kept is one the library does without.
    }
    return n;
}

// What one request's options point into while curl performs it.
struct Prepared {
    CurlHeaders headers;
    std::string form;
    Sink sink;
    HeaderSink headerSink;
};

// Performs a prepared request: the one step of a request that does I/O.
kova::Transfer perform(CURL* h, const Sink& sink) {
    kova::Transfer transfer;
    g_requestsSent.fetch_add(1, std::memory_order_relaxed);
    transfer.code = curl_easy_perform(h);
    long code = 0;
    if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK) transfer.status = code;
    transfer.overCap = sink.tooLarge;
    transfer.outOfMemory = sink.noMemory;
    return transfer;
}

} // namespace

// Internal: not part of the ABI, although it is nested in an exported class.
struct KOVA_HIDDEN CredRequest::Impl {
    CurlUrl url;                    // the accepted URL; null when none
    bool loopback = false;          // its host is this machine
    bool urlRefused = false;        // the last SetURL was refused
    int setupError = CRED_ERR_NONE; // first refused AddHeader/AddPostParam
    std::vector<std::string> headerLines;
    bool post = false;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string method; // empty: GET, or POST with fields
    bool methodRefused = false;

    std::string response;
    AnswerHeaders answerHeaders;
    long status = 0;
    int error = CRED_ERR_NONE;

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() { keepBodyMemory(response); }

    bool fail(int number) {
        error = number;
        return false;
    }

    // Every entry point goes through here: no exception may reach the host
    // process, and nothing is logged on the way.
    template <typename F>
    static bool guarded(std::unique_ptr<Impl>& impl, F&& body) noexcept {
        if (!impl) return false;
        try {
            return body(*impl);
        } catch (const std::bad_alloc&) {
            return impl->fail(CRED_ERR_OUT_OF_MEMORY);
        } catch (...) {
            return impl->fail(CRED_ERR_INTERNAL);
        }
    }

    bool setUrl(const std::string& text);
    bool addHeader(const Json::Value& headers);
    bool addPostParam(const Json::Value& params);
    bool setMethod(const std::string& name);
    bool process(bool requireSuccess, const kova::RequestOptions& options);
    int unready() const;
    int prepare(CURL* h, const kova::RequestOptions& options, Prepared& request);
    bool buildForm(CURL* h, std::string& body) const;
};

bool CredRequest::Impl::setUrl(const std::string& text) {
    // Whatever happens next, the previous URL is no longer the target.
    url.reset();
    loopback = false;
    urlRefused = true;

    CurlUrl parsed(curl_url());
    if (!parsed) return fail(CRED_ERR_OUT_OF_MEMORY);
    // A NUL would cut the URL short of what the caller meant.
    if (text.empty() || text.find('\0') != std::string::npos ||
        curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
        return fail(CRED_ERR_INVALID_URL);
    }
    char* raw = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &raw, 0) != CURLUE_OK) {
        return fail(CRED_ERR_INVALID_URL);
    }
    const CurlString scheme(raw);
    raw = nullptr;
    const bool https = strcasecmp(scheme.get(), "https") == 0;
    const bool http = strcasecmp(scheme.get(), "http") == 0;
    if (!https && !http) return fail(CRED_ERR_INVALID_URL);
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &raw, 0) != CURLUE_OK) {
        return fail(CRED_ERR_INVALID_URL);
    }
    const CurlString host(raw);
    const bool local = kova::isLoopbackHost(host.get());
    if (http && !local) return fail(CRED_ERR_INVALID_URL);

    url = std::move(parsed);
    loopback = local;
    urlRefused = false;
    error = CRED_ERR_NONE;
    return true;
}

bool CredRequest::Impl::addHeader(const Json::Value& headers) {
    const auto refuse = [this] {
        if (setupError == CRED_ERR_NONE) setupError = CRED_ERR_INVALID_HEADER;
        return fail(CRED_ERR_INVALID_HEADER);
    };
    if (!headers.isObject()) return refuse();
    std::vector<std::string> lines;
    for (auto it = headers.begin(); it != headers.end(); ++it) {
        const std::string name = it.name();
        std::string value;
        if (!isToken(name) || !scalarText(*it, value)) return refuse();
        // CR or LF would start a header of the value's own; curl stops at NUL.
        if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) return refuse();
        // curl drops "Name:" with a blank value; "Name;" is how it sends one.
        lines.push_back(isBlankOnly(value) ? name + ";" : name + ": " + value);
    }
    headerLines.insert(headerLines.end(), lines.begin(), lines.end());
    return true;
}

bool CredRequest::Impl::addPostParam(const Json::Value& params) {
    const auto refuse = [this] {
        if (setupError == CRED_ERR_NONE) setupError = CRED_ERR_INVALID_FORM;
        return fail(CRED_ERR_INVALID_FORM);
    };
    if (!params.isObject()) return refuse();
    std::vector<std::pair<std::string, std::string>> added;
    for (auto it = params.begin(); it != params.end(); ++it) {
        std::string value;
        if (!scalarText(*it, value)) return refuse();
        added.emplace_back(it.name(), std::move(value));
    }
    // jsoncpp hands members over in sorted order; the fields go in that order.
    fields.insert(fields.end(), added.begin(), added.end());
    post = true;
    return true;
}

bool CredRequest::Impl::setMethod(const std::string& name) {
    if (name != "GET" && name != "POST" && name != "DELETE") {
        methodRefused = true;
        return fail(CRED_ERR_INVALID_METHOD);
    }
    methodRefused = false;
    method = name == "GET" ? std::string() : name;
    return true;
}

bool CredRequest::Impl::buildForm(CURL* h, std::string& body) const {
    for (const auto& field : fields) {
        const CurlString name(
            curl_easy_escape(h, field.first.data(), static_cast<int>(field.first.size())));
        const CurlString value(
            curl_easy_escape(h, field.second.data(), static_cast<int>(field.second.size())));
        if (!name || !value) return false;
        if (!body.empty()) body += '&';
        body += name.get();
        body += '=';
        body += value.get();
    }
    return true;
}

// What stops a request before anything is set up: nothing to send, or
// something refused on the way in.
int CredRequest::Impl::unready() const {
    if (!url) return urlRefused ? CRED_ERR_INVALID_URL : CRED_ERR_NO_URL;
    if (setupError != CRED_ERR_NONE) return setupError;
    if (methodRefused) return CRED_ERR_INVALID_METHOD;
    for (const auto& field : fields) {
        // curl_easy_escape takes an int length.
        if (field.first.size() > kMaxBody || field.second.size() > kMaxBody) {
            return CRED_ERR_INVALID_FORM;
        }
    }
    return CRED_ERR_NONE;
}

// Sets every option of the request on `h`; `request` holds what they point
// to. Returns the error number of a request that cannot be set up.
int CredRequest::Impl::prepare(CURL* h, const kova::RequestOptions& options, Prepared& request) {
    for (const std::string& line : headerLines) {
        curl_slist* head = curl_slist_append(request.headers.get(), line.c_str());
        if (head == nullptr) return CRED_ERR_OUT_OF_MEMORY;
        request.headers.release();
        request.headers.reset(head);
    }
    if (post && !buildForm(h, request.form)) return CRED_ERR_OUT_OF_MEMORY;
    const bool withBody = post || method == "POST";

    long seconds = options.timeoutSeconds;
    if (seconds <= 0 || seconds > kMaxTimeoutSeconds) seconds = kMaxTimeoutSeconds;

    request.sink.handle = h;
    request.sink.body = &response;
    request.headerSink.headers = &answerHeaders;

    Options o(h);
    o.set(CURLOPT_CURLU, url.get());
    // Defence in depth behind SetURL's check; redirects are never followed.
#if LIBCURL_VERSION_NUM >= 0x075500
    o.set(CURLOPT_PROTOCOLS_STR, "http,https");
    o.set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
    o.set(CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
    o.set(CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
    o.set(CURLOPT_FOLLOWLOCATION, 0L);
    // Signals would disturb the threads of the host process.
    o.set(CURLOPT_NOSIGNAL, 1L);
    o.set(CURLOPT_TIMEOUT_MS, seconds * 1000L);
    o.set(CURLOPT_SSL_VERIFYPEER, 1L);
    o.set(CURLOPT_SSL_VERIFYHOST, 2L);
    o.set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (!options.caFile.empty()) o.set(CURLOPT_CAINFO, options.caFile.c_str());
    // A loopback host is this machine: a proxy would take the request, and
    // for plain http its tokens, elsewhere.
    if (loopback) o.set(CURLOPT_PROXY, "");
    if (request.headers) o.set(CURLOPT_HTTPHEADER, request.headers.get());
    if (withBody) {
        o.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.form.size()));
        o.set(CURLOPT_POSTFIELDS, request.form.c_str());
    }
    if (method == "DELETE") o.set(CURLOPT_CUSTOMREQUEST, "DELETE");
    o.set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxBody));
    o.set(CURLOPT_WRITEFUNCTION, static_cast<curl_write_callback>(writeBody));
    o.set(CURLOPT_WRITEDATA, static_cast<void*>(&request.sink));
    o.set(CURLOPT_HEADERFUNCTION, static_cast<curl_write_callback>(readHeader));
    o.set(CURLOPT_HEADERDATA, static_cast<void*>(&request.headerSink));
    if (o.result() == CURLE_OK) return CRED_ERR_NONE;
    return o.result() == CURLE_OUT_OF_MEMORY ? CRED_ERR_OUT_OF_MEMORY : CRED_ERR_INTERNAL;
}

// Set up, perform, then decide: the decision (credrequest_outcome.h) sees
// only how the transfer ended and the body.
bool CredRequest::Impl::process(bool requireSuccess, const kova::RequestOptions& options) {
    keepBodyMemory(response);
    response = keptBody();
    answerHeaders = AnswerHeaders();
    status = 0;

    const int refused = unready();
    if (refused != CRED_ERR_NONE) return fail(refused);
    if (!curlReady()) return fail(CRED_ERR_INTERNAL);
    CURL* h = t_handle.get();
    if (h == nullptr) return fail(CRED_ERR_INTERNAL);

    // Every request leaves the handle reset (below), so no option of an
    // earlier one carries over and none has to be cleared first.
    const HandleReset resetAfter(h);

    Prepared request;
    const int setup = prepare(h, options, request);
    if (setup != CRED_ERR_NONE) return fail(setup);

    const kova::Transfer transfer = perform(h, request.sink);
    status = transfer.status;
    const kova::RequestOutcome outcome =
        kova::requestOutcome(transfer, response, requireSuccess, options.refusalReadByCaller);
    if (!outcome.keepBody) keepBodyMemory(response);
    error = outcome.error;
    return error == CRED_ERR_NONE;
}

CredRequest::CredRequest() {
    try {
        _impl = std::make_unique<Impl>();
    } catch (...) {
        // Left null: every call then fails with CRED_ERR_OUT_OF_MEMORY.
    }
}

CredRequest::~CredRequest() = default;

bool CredRequest::SetURL(const std::string& url) {
    return Impl::guarded(_impl, [&](Impl& i) { return i.setUrl(url); });
}

bool CredRequest::AddHeader(const Json::Value& headers) {
    return Impl::guarded(_impl, [&](Impl& i) { return i.addHeader(headers); });
}

bool CredRequest::AddPostParam(const Json::Value& params) {
    return Impl::guarded(_impl, [&](Impl& i) { return i.addPostParam(params); });
}

bool CredRequest::SetMethod(const std::string& method) {
    return Impl::guarded(_impl, [&](Impl& i) { return i.setMethod(method); });
}

unsigned long CredRequest::RequestsSent() {
    return g_requestsSent.load(std::memory_order_relaxed);
}

bool CredRequestAccess::process(CredRequest& request, bool requireSuccess,
                                const kova::RequestOptions& options) noexcept {
    return CredRequest::Impl::guarded(
        request._impl, [&](CredRequest::Impl& i) { return i.process(requireSuccess, options); });
}

bool CredRequestAccess::fail(CredRequest& request, int error) noexcept {
    return request._impl ? request._impl->fail(error) : false;
}

std::string CredRequest::GetResponse() const {
    try {
        return _impl ? _impl->response : std::string();
    } catch (...) {
        return std::string();
    }
}

std::string CredRequestAccess::takeResponse(CredRequest& request) noexcept {
    if (!request._impl) return std::string();
    std::string body;
    body.swap(request._impl->response);
    return body;
}

void CredRequestAccess::keepBody(std::string& body) noexcept {
    keepBodyMemory(body);
}

std::size_t CredRequestAccess::keptBodyCapacity() noexcept {
    return t_handleGone ? 0 : t_handle.kept.capacity();
}

AnswerHeaders CredRequestAccess::takeHeaders(CredRequest& request) noexcept {
    AnswerHeaders headers;
    if (request._impl) std::swap(headers, request._impl->answerHeaders);
    return headers;
}

int CredRequest::GetError() const {
    return _impl ? _impl->error : CRED_ERR_OUT_OF_MEMORY;
}

long CredRequest::GetStatus() const {
    return _impl ? _impl->status : 0;
}

const char* CredRequestErrorName(int error) {
    static const char* const kNames[] = {
        "CRED_ERR_NONE",
        "CRED_ERR_INVALID_URL",
        "CRED_ERR_NO_URL",
        "CRED_ERR_INVALID_HEADER",
        "CRED_ERR_INVALID_FORM",
        "CRED_ERR_CONNECT",
        "CRED_ERR_TLS",
        "CRED_ERR_TIMEOUT",
        "CRED_ERR_TOO_LARGE",
        "CRED_ERR_TRANSFER",
        "CRED_ERR_HTTP_CLIENT",
        "CRED_ERR_HTTP_SERVER",
        "CRED_ERR_HTTP_STATUS",
        "CRED_ERR_OUT_OF_MEMORY",
        "CRED_ERR_TOKEN_REFUSED",
        "CRED_ERR_INTERNAL",
        "CRED_ERR_INVALID_METHOD",
    };
    static_assert(sizeof kNames / sizeof kNames[0] == CRED_ERR_INVALID_METHOD + 1,
                  "one name per error number");
    if (error < 0 || error > CRED_ERR_INVALID_METHOD) return "CRED_ERR_UNKNOWN";
    return kNames[error];
}

} // namespace KOVA
