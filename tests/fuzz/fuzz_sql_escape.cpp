// SQL escaping round trip: any byte string either fails to escape or is
// stored and read back byte for byte through a real database, both by the
// database unit's own calls and through the token store's save and read.

#include "fuzz_check.h"

#include "kova_socialaccounthelper.h"

#include "platform/kovadb.h"
#include "syslog_capture.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

DBConnect_tag* g_scratch = nullptr;

void exec(const std::string& sql, DBResult_tag** rows = nullptr) {
    DBResult_tag* ignored = nullptr;
    FUZZ_CHECK(KOVADBExecute(g_scratch, sql.c_str(), rows != nullptr ? rows : &ignored) == 0,
               "%s: %s", sql.c_str(), KOVADBErrorGet(g_scratch));
    if (rows == nullptr && ignored != nullptr) KOVADBFreeResult(ignored);
}

// The one spelling of a value between single quotes: every quote doubled.
std::size_t escapedLength(const std::string& v) {
    return v.size() + static_cast<std::size_t>(std::count(v.begin(), v.end(), '\''));
}

void roundTripByDatabaseUnit(const std::string& value) {
    const bool hasNul = value.find('\0') != std::string::npos;
    std::vector<char> buffer(2 * value.size() + 2, 'x');
    const int ok =
        KOVADBEscapeStringEX(g_scratch, buffer.data(), buffer.size(), value.data(), value.size());
    FUZZ_CHECK((ok != 0) == !hasNul, "escape %s", ok ? "accepted a NUL byte" : "failed");
    if (!ok) return;
    FUZZ_CHECK(std::strlen(buffer.data()) == escapedLength(value), "escaped length");

    // Exactly fitting, and one byte short of it.
    const std::size_t need = escapedLength(value) + 1;
    std::vector<char> tight(need);
    FUZZ_CHECK(KOVADBEscapeStringEX(g_scratch, tight.data(), need, value.data(), value.size()),
               "escape into a buffer that fits");
    FUZZ_CHECK(
        !KOVADBEscapeStringEX(g_scratch, tight.data(), need - 1, value.data(), value.size()) &&
            tight[0] == '\0',
        "escape into a buffer one byte short");

    exec("INSERT INTO t(v) VALUES ('" + std::string(buffer.data()) + "');");
    DBResult_tag* rows = nullptr;
    exec("SELECT v FROM t;", &rows);
    FUZZ_CHECK(rows != nullptr && KOVADBNumRows(rows) == 1, "one row back");
    KOVADBRow row = 0;
    FUZZ_CHECK(KOVADBFetchRow(rows, &row) == 0, "fetch");
    const char* back = KOVADBFetchField(rows, row, "v");
    FUZZ_CHECK(back != nullptr && std::string(back) == value, "value changed on its way");
    KOVADBFreeResult(rows);
    exec("DELETE FROM t;");
}

// The token store: a record saved with these values reads back the same.
void roundTripByStore(const std::string& value) {
    KOVA::SocialAccountHelper store;
    const std::string id = value.substr(0, 100);
    Json::Value record;
    record["uid"] = id;
    record["social_type"] = "Facebook";
    record["social_id"] = id;
    record["access_token"] = value;
    record["refresh_token"] = value;
    const bool fits = value.find('\0') == std::string::npos && escapedLength(id) < 128 &&
                      escapedLength(value) < 2048;
    store.deleteToken(record);
    const bool saved = store.saveToken(record);
    FUZZ_CHECK(saved == fits, "saveToken %s", saved ? "stored a value that cannot fit" : "failed");
    if (!saved) return;
    Json::Value back;
    FUZZ_CHECK(store.getToken(record, back), "getToken after saveToken");
    for (const char* key : {"uid", "social_id", "access_token", "refresh_token"})
        FUZZ_CHECK(back[key].asString() == record[key].asString(), "%s changed", key);
    FUZZ_CHECK(store.deleteToken(record), "deleteToken");
    FUZZ_CHECK(!store.getToken(record, back), "record still there after deleteToken");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* path = std::getenv("KOVA_FUZZ_SCRATCH_DB");
    const std::string db = path != nullptr ? path : "fuzz-sql-scratch.db";
    // KOVADBConnect opens existing files only: make it with the tool.
    const std::string make = "sqlite3 '" + db + "' 'CREATE TABLE IF NOT EXISTS t(v TEXT);'";
    FUZZ_CHECK(std::system(make.c_str()) == 0, "cannot create %s", db.c_str());
    g_scratch = KOVADBConnect(nullptr, nullptr, nullptr, db.c_str());
    FUZZ_CHECK(g_scratch != nullptr, "connect %s", db.c_str());
    exec("PRAGMA synchronous=OFF;");
    exec("DELETE FROM t;");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string value(reinterpret_cast<const char*>(data), size);
    kova_test::clearLog();
    roundTripByDatabaseUnit(value);
    roundTripByStore(value);
    return 0;
}
