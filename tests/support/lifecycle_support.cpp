#include "lifecycle_support.h"

#include "platform/kovadb.h"
#include "store/token_store.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>

namespace kova_test {
namespace {

DBConnect_tag* connection() {
    DBConnect_tag* conn = nullptr;
    KOVA::SocialAccountHelper helper;
    if (!helper.getDBConnection(conn)) ADD_FAILURE() << "no database connection";
    return conn;
}

struct FreeResult {
    void operator()(DBResult_tag* r) const { KOVADBFreeResult(r); }
};

} // namespace

bool runSql(const std::string& statement) {
    DBConnect_tag* conn = connection();
    if (conn == nullptr) return false;
    DBResult_tag* raw = nullptr;
    const int rc = KOVADBExecute(conn, statement.c_str(), &raw);
    std::unique_ptr<DBResult_tag, FreeResult> rows(raw);
    return rc == 0;
}

std::string sqlValue(const std::string& statement) {
    DBConnect_tag* conn = connection();
    if (conn == nullptr) return std::string();
    DBResult_tag* raw = nullptr;
    if (KOVADBExecute(conn, statement.c_str(), &raw) != 0) {
        ADD_FAILURE() << statement << ": " << KOVADBErrorGet(conn);
        return std::string();
    }
    std::unique_ptr<DBResult_tag, FreeResult> rows(raw);
    KOVADBRow row = 0;
    if (!rows || KOVADBFetchRow(rows.get(), &row) != 0) return std::string();
    // Columns are named in the statements the tests write: "v".
    const char* value = KOVADBFetchField(rows.get(), row, "v");
    return value != nullptr ? value : "";
}

void plantState(const std::string& uid, const std::string& type, const std::string& accessToken,
                long long expiresAt) {
    ASSERT_TRUE(runSql("INSERT OR REPLACE INTO socialAccountState "
                       "(uid,social_type,token_digest,expires_at) VALUES ('" +
                       uid + "','" + type + "','" + kova::tokenDigest(accessToken) + "','" +
                       std::to_string(expiresAt) + "');"));
}

long long stateExpiry(const std::string& uid, const std::string& type,
                      const std::string& accessToken, bool* digestMatches) {
    const std::string where =
        " FROM socialAccountState WHERE uid='" + uid + "' AND social_type='" + type + "';";
    if (sqlValue("SELECT count(*) AS v" + where) != "1") return -1;
    if (digestMatches != nullptr)
        *digestMatches =
            sqlValue("SELECT token_digest AS v" + where) == kova::tokenDigest(accessToken);
    return std::stoll(sqlValue("SELECT expires_at AS v" + where));
}

std::vector<std::string> requestLines() {
    std::vector<std::string> lines;
    for (const Json::Value& r : FakeProvider::requests())
        lines.push_back(r["method"].asString() + " " + r["path"].asString());
    return lines;
}

Json::Value storedRecord(const std::string& uid, const std::string& type) {
    Json::Value record;
    KOVA::SocialAccountHelper helper;
    if (!helper.getToken(accountRequest(uid, type), record)) return Json::Value();
    return record;
}

long long now() {
    return static_cast<long long>(std::time(nullptr));
}

} // namespace kova_test
