// The token store's record operations on a warm connection, against the same
// statements run as raw SQLite prepared statements, values bound: the limit
// of what any token store over SQLite can do.

#include "bench_table.h"
#include "bench_world.h"

#include "kovasocialaccount.h"
#include "store/throttles.h"
#include "store/token_store.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using kovabench::Provider;
using kovabench::World;

// Lets unique_ptr finalize a statement when its owner resets or goes away.
struct StatementFinalizer {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// A connection of its own to the account database, opened as the library
// opens its own, with the token store's statements prepared once.
class RawStore {
public:
    // Throws when the file cannot be opened or a statement does not compile. SQLITE_OPEN_CREATE is
    // left out, so a missing database is an error and not a new empty file.
    RawStore() {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(World::get().databasePath().c_str(), &db,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
            // SQLite can hand back a handle even when opening fails, and the destructor does not
            // run after a throwing constructor, so the handle is closed here.
            sqlite3_close_v2(db);
            throw std::runtime_error("cannot open the account database");
        }
        _db = db;
        // Waits up to 5000 ms for a lock, since the library writes to the same file over its own
        // connection.
        sqlite3_busy_timeout(_db, 5000);
        _select = prepare("SELECT * FROM socialAccountInfo WHERE uid=? AND social_type=?;");
        _insert = prepare("INSERT INTO socialAccountInfo "
                          "(uid,social_id,social_type,access_token,refresh_token) "
                          "VALUES (?,?,?,?,?);");
        _delete = prepare("DELETE FROM socialAccountInfo WHERE uid=? AND social_type=?;");
        _update = prepare("UPDATE socialAccountInfo SET access_token=? WHERE uid=? AND "
                          "social_type=?;");
    }
    ~RawStore() {
        // Members are destroyed after this body, so without these resets the statements would
        // outlive the close, and sqlite3_close_v2 would keep the connection alive until the last
        // one was finalized.
        _select.reset();
        _insert.reset();
        _delete.reset();
        _update.reset();
        sqlite3_close_v2(_db);
    }
    // The connection is a raw pointer closed in the destructor, so a copy would close it twice.
    RawStore(const RawStore&) = delete;
    RawStore& operator=(const RawStore&) = delete;

    // The four columns that getToken hands back, copied out.
    bool get(const std::string& uid, const std::string& type, std::string (&out)[4]) {
        sqlite3_stmt* s = _select.get();
        bind(s, 1, uid);
        bind(s, 2, type);
        // Reads the first row at most; a missing record and a failed step both give false, with
        // out untouched.
        const bool found = sqlite3_step(s) == SQLITE_ROW;
        if (found) {
            // Positions count from 0 in the table's own column order, because the statement
            // selects *. out[0] comes from column 3, the access token; reordering the table's
            // columns means changing this list.
            static const int kColumns[] = {3, 4, 1, 0}; // access, refresh, social id, uid
            for (int i = 0; i < 4; ++i) {
                // The text is asked for before its byte count, so the count is that of the
                // converted text. The pointer lasts only until the statement is stepped or reset,
                // hence the copy.
                const unsigned char* text = sqlite3_column_text(s, kColumns[i]);
                out[i].assign(reinterpret_cast<const char*>(text),
                              static_cast<std::size_t>(sqlite3_column_bytes(s, kColumns[i])));
            }
        }
        // Ends the read and its lock on the database. Without it the next bind on this statement
        // would be refused.
        sqlite3_reset(s);
        return found;
    }

    bool insert(const std::string& uid, const std::string& id, const std::string& type,
                const std::string& access, const std::string& refresh) {
        sqlite3_stmt* s = _insert.get();
        bind(s, 1, uid);
        bind(s, 2, id);
        bind(s, 3, type);
        bind(s, 4, access);
        bind(s, 5, refresh);
        return run(s);
    }
    // Also true when no row matched: a DELETE that removes nothing still ends in SQLITE_DONE.
    bool remove(const std::string& uid, const std::string& type) {
        bind(_delete.get(), 1, uid);
        bind(_delete.get(), 2, type);
        return run(_delete.get());
    }
    // The new token is parameter 1, since SET comes before WHERE in the statement. As with remove,
    // true does not prove that a row changed.
    bool update(const std::string& access, const std::string& uid, const std::string& type) {
        bind(_update.get(), 1, access);
        bind(_update.get(), 2, uid);
        bind(_update.get(), 3, type);
        return run(_update.get());
    }

private:
    // The PERSISTENT flag tells SQLite that the statement will be kept and reused for long; -1
    // makes it read the SQL up to its terminating NUL.
    Statement prepare(const char* sql) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v3(_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(_db));
        return Statement(s);
    }
    // Parameters count from 1. SQLITE_TRANSIENT makes SQLite take its own copy, so v need not
    // outlive the call.
    static void bind(sqlite3_stmt* s, int i, const std::string& v) {
        sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }
    // For statements that return no rows. The reset comes after success and failure alike, so the
    // next call can bind again; a broken constraint or a lock timeout shows up as false.
    static bool run(sqlite3_stmt* s) {
        const bool done = sqlite3_step(s) == SQLITE_DONE;
        sqlite3_reset(s);
        return done;
    }

    sqlite3* _db = nullptr;
    Statement _select, _insert, _delete, _update;
};

// Opened on the first call and shared by the raw benchmarks; warm() makes that call, so the
// opening stays out of the timings.
RawStore& raw() {
    static RawStore store;
    return store;
}

void getTokenOurs(benchmark::State& state) {
    KOVA::SocialAccountHelper store;
    const Json::Value& request = World::get().request(Provider::Google);
    for (auto _ : state) {
        Json::Value record;
        if (!store.getToken(request, record)) state.SkipWithError("no record");
        benchmark::DoNotOptimize(record);
    }
}

// uid and type are taken out of the JSON before the loop, which leaves binding, stepping and
// copying as the timed work.
void getTokenRaw(benchmark::State& state) {
    const Json::Value& request = World::get().request(Provider::Google);
    const std::string uid = request["uid"].asString(), type = request["social_type"].asString();
    for (auto _ : state) {
        // New strings in each iteration, as getTokenOurs starts from a new Json::Value, so neither
        // side reuses earlier storage.
        std::string out[4];
        if (!raw().get(uid, type, out)) state.SkipWithError("no record");
        benchmark::DoNotOptimize(out);
    }
}

// The "-written" suffix gives this record a uid of its own. The save and delete loops therefore
// leave alone the record that World stored, which the getToken and updateToken benchmarks need.
Json::Value writtenRecord() {
    Json::Value record;
    record["uid"] = World::get().request(Provider::Google)["uid"].asString() + "-written";
    record["social_type"] = "Google";
    record["social_id"] = "1000123456789";
    record["access_token"] = World::get().accessToken(Provider::Google);
    record["refresh_token"] = "1//0gAbCdEfGhIjKlMnOpQrStUvWxYz0123456789";
    return record;
}

// Saving and deleting are timed as a pair, so each iteration leaves the table as it found it and
// the next save meets no earlier row.
void saveDeleteOurs(benchmark::State& state) {
    KOVA::SocialAccountHelper store;
    const Json::Value record = writtenRecord();
    for (auto _ : state) {
        if (!store.saveToken(record) || !store.deleteToken(record))
            state.SkipWithError("write failed");
    }
}

void saveDeleteRaw(benchmark::State& state) {
    const Json::Value r = writtenRecord();
    const std::string uid = r["uid"].asString(), type = r["social_type"].asString(),
                      id = r["social_id"].asString(), access = r["access_token"].asString(),
                      refresh = r["refresh_token"].asString();
    for (auto _ : state) {
        if (!raw().insert(uid, id, type, access, refresh) || !raw().remove(uid, type))
            state.SkipWithError("write failed");
    }
}

// Writes the same token that World stored, so the row's content stays the same however many
// iterations run.
void updateOurs(benchmark::State& state) {
    KOVA::SocialAccountHelper store;
    Json::Value record = World::get().request(Provider::Google);
    record["access_token"] = World::get().accessToken(Provider::Google);
    for (auto _ : state) {
        if (!store.updateToken(record)) state.SkipWithError("update failed");
    }
}

void updateRaw(benchmark::State& state) {
    const Json::Value& request = World::get().request(Provider::Google);
    const std::string uid = request["uid"].asString(), type = request["social_type"].asString(),
                      access = World::get().accessToken(Provider::Google);
    for (auto _ : state) {
        if (!raw().update(access, uid, type)) state.SkipWithError("update failed");
    }
}

// The record and its state row as a call reads them before it asks the
// provider; each thread on a connection of its own.
void readLinkOurs(benchmark::State& state) {
    const Json::Value& request = World::get().request(Provider::Google);
    for (auto _ : state) {
        Json::Value record;
        kova::TokenState read;
        if (!kova::readLink(request, record, read)) state.SkipWithError("no record");
        benchmark::DoNotOptimize(record);
    }
}

// The read before each provider request: no throttle set, the common case.
void throttleCheckOurs(benchmark::State& state) {
    const std::string uid = World::get().request(Provider::Google)["uid"].asString();
    const long long now = static_cast<long long>(std::time(nullptr));
    for (auto _ : state)
        benchmark::DoNotOptimize(kova::throttledUntil("Google", uid, now));
}

// The first call of each opens the connections and fills the caches: warm
// means after it, as every call but a process's first one is.
void warm(const benchmark::State&) {
    KOVA::SocialAccountHelper store;
    Json::Value record;
    store.getToken(World::get().request(Provider::Google), record);
    raw();
}

const bool registered = [] {
    benchmark::RegisterBenchmark("token_store/getToken/ours", getTokenOurs)->Setup(warm);
    benchmark::RegisterBenchmark("token_store/getToken/raw", getTokenRaw)->Setup(warm);
    benchmark::RegisterBenchmark("token_store/saveToken+deleteToken/ours", saveDeleteOurs)
        ->Setup(warm);
    benchmark::RegisterBenchmark("token_store/saveToken+deleteToken/raw", saveDeleteRaw)
        ->Setup(warm);
    benchmark::RegisterBenchmark("token_store/updateToken/ours", updateOurs)->Setup(warm);
    benchmark::RegisterBenchmark("token_store/updateToken/raw", updateRaw)->Setup(warm);
    for (const int threads : {1, 8}) {
        benchmark::RegisterBenchmark("token_store/readLink/ours", readLinkOurs)
            ->Threads(threads)
            ->UseRealTime();
        benchmark::RegisterBenchmark("token_store/throttle_check/ours", throttleCheckOurs)
            ->Threads(threads)
            ->UseRealTime();
    }

    // The names must match the registered ones exactly, as the table finds its figures by them.
    // With 6 us for ours and 4 us for raw, the ratio is 1.5, shown against the goal of 2.
    kovabench::compare("getToken, warm connection (vs raw prepared statement)",
                       "token_store/getToken/ours", "token_store/getToken/raw", 1, 2.0);
    kovabench::compare("saveToken+deleteToken (vs raw prepared statements)",
                       "token_store/saveToken+deleteToken/ours",
                       "token_store/saveToken+deleteToken/raw", 1, 0);
    kovabench::compare("updateToken (vs raw prepared statement)", "token_store/updateToken/ours",
                       "token_store/updateToken/raw", 1, 0);
    return true;
}();

} // namespace
