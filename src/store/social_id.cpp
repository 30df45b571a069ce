// The store's lines name the unit log readers have always seen for it.
#define KOVA_LOG_UNIT "kovasocialaccount.cpp"

// Records named by the provider's id of their user, as a provider's callback
// names them.

#include "no_throw.h"
#include "store/sql.h"
#include "store/state.h"
#include "store/token_store.h"

#include <string>
#include <vector>

namespace kova {

bool deleteBySocialId(const std::string& socialType, const std::string& socialId, int& deleted) {
    deleted = 0;
    return noThrow(false, [&] {
        KOVA::SocialAccountHelper helper;
        DBConnect_tag* conn = nullptr;
        store::Escaped<store::kIdBuffer> type, id;
        if (!store::recordConnection(helper, conn) ||
            !store::escapeInto(type, conn, socialType, "social type") ||
            !store::escapeInto(id, conn, socialId, "social id"))
            return false;
        const std::string records = std::string(" FROM socialAccountInfo WHERE social_type='") +
                                    type.c_str() + "' AND social_id='" + id.c_str() + "'";
        std::vector<store::Step> steps;
        // The state rows first, while their records still name them.
        if (store::g_stateTable.load(std::memory_order_relaxed)) {
            const std::string states = std::string("DELETE FROM socialAccountState WHERE "
                                                   "social_type='") +
                                       type.c_str() + "' AND uid IN (SELECT uid" + records + ");";
            steps.push_back({states, states, true});
        }
        const std::string links = "DELETE" + records + ";";
        steps.push_back({links, links, false});
        std::vector<int> changes;
        if (!store::transact(conn, steps, &changes)) return false;
        deleted = changes.empty() ? 0 : changes.back();
        return true;
    });
}

} // namespace kova
