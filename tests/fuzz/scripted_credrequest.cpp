/*
 * Answers web requests from a queue held in memory and logs each request, using two statics shared
 * by all requests. script() loads the queue and empties the log. Constructing a request appends
 * its log entry, the setters fill that entry and note refusals, and process() checks those notes
 * before it takes one answer and turns it into error, status and body. Nothing locks the shared
 * state, so requests must not run on several threads at once.
 */
#include "scripted_credrequest.h"

#include "kova_credrequest.h"

#include "platform/credrequest_access.h"
#include "platform/credrequest_outcome.h"

#include "json_util.h"

#include <deque>
#include <utility>

namespace kova_fuzz {
namespace {

std::deque<Answer>& queue() {
    static std::deque<Answer> q;
    return q;
}

std::vector<SentRequest>& log() {
    static std::vector<SentRequest> v;
    return v;
}

} // namespace

// Call it before constructing the requests to be observed: a CredRequest from before the call
// keeps an index into the log that was just cleared.
void script(std::vector<Answer> answers) {
    queue().assign(answers.begin(), answers.end());
    log().clear();
}

const std::vector<SentRequest>& sent() {
    return log();
}

} // namespace kova_fuzz

namespace KOVA {

struct CredRequest::Impl {
    // An index, not a pointer, because later requests grow the vector and may move its entries.
    std::size_t index = 0; // this request's entry in the log
    bool urlAccepted = false;
    bool badHeader = false;
    bool badForm = false;
    std::string response;
    int error = CRED_ERR_NONE;
    long status = 0;

    kova_fuzz::SentRequest& entry() { return kova_fuzz::log()[index]; }
};

CredRequest::CredRequest() : _impl(new Impl) {
    // Read before the append, so it is the new entry's position: 0 for the first request after
    // script().
    _impl->index = kova_fuzz::log().size();
    kova_fuzz::log().emplace_back();
}

CredRequest::~CredRequest() = default;

bool CredRequest::SetURL(const std::string& url) {
    // The real component refuses anything that is not http(s) to a host it
    // may reach; the stand-in only needs to refuse what the library could
    // hand it by mistake: an empty or unencodable URL.
    _impl->entry().url = url;
    _impl->urlAccepted = !url.empty() && url.find('\0') == std::string::npos;
    _impl->entry().urlAccepted = _impl->urlAccepted;
    if (!_impl->urlAccepted) _impl->error = CRED_ERR_INVALID_URL;
    return _impl->urlAccepted;
}

bool CredRequest::AddHeader(const Json::Value& headers) {
    Json::Value& all = _impl->entry().headers;
    if (!headers.isObject()) {
        _impl->badHeader = true;
        return false;
    }
    // A bad header does not stop the loop, so the log still shows them all; a repeated name keeps
    // its last value.
    for (const std::string& name : headers.getMemberNames()) {
        const Json::Value& value = headers[name];
        const std::string text = kova::asStringOrEmpty(value);
        if (value.isNull() || value.isArray() || value.isObject() ||
            text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
            _impl->badHeader = true;
        }
        all[name] = text;
    }
    // Once set, badHeader stays set, so later calls with good headers also return false.
    return !_impl->badHeader;
}

bool CredRequest::AddPostParam(const Json::Value& params) {
    _impl->entry().form = params;
    // Unlike headers, each call replaces the form and its verdict.
    _impl->badForm = !params.isObject();
    return !_impl->badForm;
}

bool CredRequest::SetMethod(const std::string& method) {
    _impl->entry().method = method;
    return method == "GET" || method == "POST" || method == "DELETE";
}

unsigned long CredRequest::RequestsSent() {
    unsigned long processed = 0;
    for (const kova_fuzz::SentRequest& r : kova_fuzz::log())
        processed += r.processed ? 1 : 0;
    return processed;
}

bool CredRequestAccess::process(CredRequest& request, bool requireSuccess,
                                const kova::RequestOptions& options) noexcept {
    CredRequest::Impl& i = *request._impl;
    // Marked before the checks, so RequestsSent() also counts requests refused below.
    i.entry().processed = true;
    i.response.clear();
    i.status = 0;
    // Refusals return before the queue is touched: with two answers scripted, a request with a bad
    // URL leaves both for the next ones.
    if (!i.urlAccepted) {
        i.error = CRED_ERR_NO_URL;
        return false;
    }
    if (i.badHeader || i.badForm) {
        i.error = i.badHeader ? CRED_ERR_INVALID_HEADER : CRED_ERR_INVALID_FORM;
        return false;
    }
    std::deque<kova_fuzz::Answer>& q = kova_fuzz::queue();
    if (q.empty()) {
        i.error = CRED_ERR_CONNECT;
        return false;
    }
    // Moved out first, since pop_front destroys the element.
    kova_fuzz::Answer a = std::move(q.front());
    q.pop_front();
    if (a.transportError != 0) {
        // A cut or timed-out transfer may still have seen its status line.
        i.status = a.transportError == CRED_ERR_CONNECT ? 0 : a.status;
        // The scripted body is dropped here and the response stays empty.
        i.error = a.transportError;
        return false;
    }
    i.status = a.status;
    i.response = std::move(a.body);
    // A whole answer means what it means to the real component.
    kova::Transfer whole;
    whole.status = i.status;
    i.error =
        kova::requestOutcome(whole, i.response, requireSuccess, options.refusalReadByCaller).error;
    return i.error == CRED_ERR_NONE;
}

bool CredRequestAccess::fail(CredRequest& request, int error) noexcept {
    request._impl->error = error;
    return false;
}

std::string CredRequest::GetResponse() const {
    return _impl->response;
}

std::string CredRequestAccess::takeResponse(CredRequest& request) noexcept {
    std::string body;
    body.swap(request._impl->response);
    return body;
}

void CredRequestAccess::keepBody(std::string& body) noexcept {
    // Swapping with a temporary releases the memory, which clear() need not do.
    std::string().swap(body);
}

std::size_t CredRequestAccess::keptBodyCapacity() noexcept {
    return 0;
}

// Scripted answers carry no headers that could set a throttle.
AnswerHeaders CredRequestAccess::takeHeaders(CredRequest&) noexcept {
    return AnswerHeaders();
}

int CredRequest::GetError() const {
    return _impl->error;
}

long CredRequest::GetStatus() const {
    return _impl->status;
}

const char* CredRequestErrorName(int) {
    return "CRED_ERR_SCRIPTED";
}

} // namespace KOVA
