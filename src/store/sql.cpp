#include "store/sql.h"

#include "log.h"

#include <string>
#include <utility>
#include <vector>

namespace kova {
namespace store {

// Runs one statement; `logged` is its text with token values masked.
bool execute(DBConnect_tag* conn, const std::string& statement, const std::string& logged,
             ResultHandle* rows) {
    DBResult_tag* raw = nullptr;
    const int rc = KOVADBExecute(conn, statement.c_str(), &raw);
    ResultHandle result(raw);
    if (rc == -1) {
        KOVA_LOG("Failed to exec [%s]", logged.c_str());
        KOVA_LOG("DBErrorGet: %s", KOVADBErrorGet(conn));
        return false;
    }
    if (rows != nullptr) *rows = std::move(result);
    return true;
}

std::string insertStatement(const char* uid, const char* socialId, const char* socialType,
                            const char* accessToken, const char* refreshToken) {
    return std::string("INSERT INTO socialAccountInfo "
                       "(uid,social_id,social_type,access_token,refresh_token) VALUES ('") +
           uid + "','" + socialId + "','" + socialType + "','" + accessToken + "','" +
           refreshToken + "');";
}

bool recordConnection(KOVA::SocialAccountHelper& helper, DBConnect_tag*& conn) {
    if (helper.getDBConnection(conn)) return true;
    KOVA_LOG("Failed to get DB connection");
    return false;
}

// Runs `steps` in one transaction; on failure logs the step that failed, its
// tokens masked. `changes` (when given) receives each step's changed rows.
bool transact(DBConnect_tag* conn, const std::vector<Step>& steps, std::vector<int>* changes) {
    std::vector<KOVADBStep> run;
    run.reserve(steps.size());
    for (const Step& step : steps)
        run.push_back(KOVADBStep{step.statement.c_str(), step.optional ? 1 : 0, 0, 0});
    if (KOVADBTransaction(conn, run.data(), run.size()) != 0) {
        std::size_t failed = 0;
        while (failed + 1 < run.size() && (run[failed].done != 0 || run[failed].optional != 0))
            ++failed;
        KOVA_LOG("Failed to exec [%s]", steps.empty() ? "" : steps[failed].logged.c_str());
        KOVA_LOG("DBErrorGet: %s", KOVADBErrorGet(conn));
        return false;
    }
    if (changes != nullptr) {
        changes->clear();
        for (const KOVADBStep& step : run)
            changes->push_back(step.done != 0 ? step.changes : -1);
    }
    return true;
}

} // namespace store
} // namespace kova
