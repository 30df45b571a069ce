#include "platform/credrequest_outcome.h"

#include "kova_credrequest.h"

#include "json_util.h"

#include <cstring>

namespace kova {
namespace {

int statusError(long status) {
    if (status >= 200 && status <= 299) return KOVA::CRED_ERR_NONE;
    if (status == 401) return KOVA::CRED_ERR_TOKEN_REFUSED;
    if (status >= 400 && status <= 499) return KOVA::CRED_ERR_HTTP_CLIENT;
    if (status >= 500 && status <= 599) return KOVA::CRED_ERR_HTTP_SERVER;
    return KOVA::CRED_ERR_HTTP_STATUS;
}

int curlError(CURLcode rc) {
    switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
        return KOVA::CRED_ERR_TIMEOUT;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_INTERFACE_FAILED:
        return KOVA::CRED_ERR_CONNECT;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
        return KOVA::CRED_ERR_TLS;
    case CURLE_FILESIZE_EXCEEDED:
        return KOVA::CRED_ERR_TOO_LARGE;
    case CURLE_OUT_OF_MEMORY:
        return KOVA::CRED_ERR_OUT_OF_MEMORY;
    case CURLE_FAILED_INIT:
    case CURLE_UNKNOWN_OPTION:
    case CURLE_NOT_BUILT_IN:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return KOVA::CRED_ERR_INTERNAL;
    default:
        // CURLE_PARTIAL_FILE, CURLE_RECV_ERROR, CURLE_SEND_ERROR,
        // CURLE_GOT_NOTHING, CURLE_WEIRD_SERVER_REPLY, HTTP/2 stream errors...
        return KOVA::CRED_ERR_TRANSFER;
    }
}

} // namespace

// The one answer read outside the readers (answers.h): a refused token must
// be told apart whatever the status and whoever asked.
bool holdsOAuthRefusal(const std::string& body) {
    // JSON is full of '"', on which std::string::find stops to compare each
    // time; glibc's memmem does not, and costs a fraction of it.
    static constexpr char kMember[] = "\"error\"";
    if (memmem(body.data(), body.size(), kMember, sizeof kMember - 1) == nullptr) return false;
    Json::Value parsed;
    if (!parseJson(body, parsed)) return false;
    const Json::Value& code = member(member(parsed, "error"), "code");
    return code.isInt() && code.asInt() == 190;
}

RequestOutcome requestOutcome(const Transfer& transfer, const std::string& body,
                              bool requireSuccess, bool refusalReadByCaller) {
    RequestOutcome out;
    if (transfer.code != CURLE_OK) {
        // A cut or capped body is not an answer. The sink's own reasons for
        // stopping come first: curl reports both as a write error.
        out.keepBody = false;
        if (transfer.overCap) {
            out.error = KOVA::CRED_ERR_TOO_LARGE;
        } else if (transfer.outOfMemory) {
            out.error = KOVA::CRED_ERR_OUT_OF_MEMORY;
        } else {
            out.error = curlError(transfer.code);
        }
        return out;
    }
    const bool success = transfer.status >= 200 && transfer.status <= 299;
    if (transfer.status == 401 || (!(refusalReadByCaller && success) && holdsOAuthRefusal(body))) {
        out.error = KOVA::CRED_ERR_TOKEN_REFUSED;
        return out;
    }
    const int statusNumber = statusError(transfer.status);
    if (requireSuccess) out.error = statusNumber;
    return out;
}

} // namespace kova
