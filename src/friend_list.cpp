#include "friend_list.h"

#include "exchange.h"
#include "json_util.h"
#include "kova_socialerror.h"

namespace kova {

bool friendListOutcome(const Exchange& exchange, ListReader read, Json::Value& result) {
    Json::Value& out = asObject(result);
    if (!exchange.urlAccepted || exchange.error != 0) {
        out["error"] = exchange.error; // a refused token too: its own number
        return false;
    }
    ListRead list = read(exchange.body);
    switch (list.kind) {
    case ListRead::NotJson:
        out["error"] = WEBAPI_SOCIAL_ERR_UNKNOWN;
        return false;
    case ListRead::ProviderAnswer:
        // The provider's own error description goes to the caller as it came.
        result = std::move(list.answer);
        return false;
    case ListRead::Page:
        break;
    }
    out["data"] = std::move(list.page.entries);
    if (list.page.paged) out["next_token"] = list.page.nextToken;
    out["total"] = std::move(list.page.total);
    return true;
}

} // namespace kova
