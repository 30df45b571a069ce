#ifndef KOVA_STORE_SQL_H
#define KOVA_STORE_SQL_H

// The token store's statements: values escaped into buffers of their own,
// statements run with their tokens masked in every logged text, and
// transactions of several steps.

#include "kova_socialaccounthelper.h"

#include "json_util.h"
#include "log.h"
#include "platform/kovadb.h"

#include <json/value.h>

#include <array>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace kova {
namespace store {

// The account database's path, under the build's root.
const char* accountDatabasePath();

// What stands for a token value in a logged statement.
constexpr const char* kMask = kTokenMask;

// One value escaped for SQL, in a zero-filled buffer of its own.
template <std::size_t N>
class Escaped {
public:
    bool escape(DBConnect_tag* conn, const std::string& value) {
        _buffer.fill('\0');
        return KOVADBEscapeStringEX(conn, _buffer.data(), _buffer.size(), value.data(),
                                    value.size()) != 0;
    }
    const char* c_str() const { return _buffer.data(); }

private:
    std::array<char, N> _buffer{};
};

constexpr std::size_t kIdBuffer = 128;     // uid, social type, social id
constexpr std::size_t kTokenBuffer = 2048; // access and refresh tokens

struct FreeResult {
    void operator()(DBResult_tag* result) const { KOVADBFreeResult(result); }
};
using ResultHandle = std::unique_ptr<DBResult_tag, FreeResult>;

// A value for a fixed read's "?".
inline KOVADBValue textValue(const std::string& text) {
    return KOVADBValue{text.data(), text.size(), 0};
}
inline KOVADBValue numberValue(long long number) {
    return KOVADBValue{nullptr, 0, number};
}

// Runs the fixed read `statement` (a literal) with `values` bound, calling
// `read(columns, count)` for each row (KOVADBQuery). The rows read, or -1.
template <typename F>
int query(DBConnect_tag* conn, const char* statement, std::initializer_list<KOVADBValue> values,
          F&& read) {
    using Reader = std::remove_reference_t<F>;
    const KOVADBRowReader trampoline = [](void* context, const KOVADBColumn* columns, int count) {
        (*static_cast<Reader*>(context))(columns, count);
    };
    // The context is handed back to the trampoline only, which restores its type.
    void* context = const_cast<void*>(static_cast<const void*>(&read));
    return KOVADBQuery(conn, statement, values.begin(), values.size(), trampoline, context);
}

// Runs one statement; `logged` is its text with token values masked.
bool execute(DBConnect_tag* conn, const std::string& statement, const std::string& logged,
             ResultHandle* rows = nullptr);

std::string insertStatement(const char* uid, const char* socialId, const char* socialType,
                            const char* accessToken, const char* refreshToken);

// The calling thread's connection when it has one already; null when it
// has none (nothing is opened, and no database is made).
DBConnect_tag* openedConnection();

// Every record operation: the shared connection, or a logged failure.
bool recordConnection(KOVA::SocialAccountHelper& helper, DBConnect_tag*& conn);

// One value into its buffer, or a logged failure naming the value.
template <std::size_t N>
bool escapeInto(Escaped<N>& out, DBConnect_tag* conn, const std::string& value, const char* name) {
    if (out.escape(conn, value)) return true;
    KOVA_LOG("Failed to escape %s", name);
    return false;
}

// The (uid, social type) pair that names a record.
struct EscapedPair {
    Escaped<kIdBuffer> type, uid;

    bool escape(DBConnect_tag* conn, const Json::Value& request) {
        return escapeInto(type, conn, kova::memberString(request, "social_type"), "social type") &&
               escapeInto(uid, conn, kova::memberString(request, "uid"), "uid");
    }
    // Names the pair; with `heldToken`, only while its record still holds
    // that (escaped or masked) access token.
    std::string condition(const char* heldToken = nullptr) const { return clause(heldToken) + ";"; }
    // The same without the statement's end, for a subquery.
    std::string clause(const char* heldToken = nullptr) const {
        std::string text =
            std::string(" WHERE uid='") + uid.c_str() + "' AND social_type='" + type.c_str() + "'";
        if (heldToken != nullptr) text = text + " AND access_token='" + heldToken + "'";
        return text;
    }
};

// One step of a transaction, with its text as it may be logged.
struct Step {
    std::string statement;
    std::string logged;
    bool optional = false;
};

// Runs `steps` in one transaction; on failure logs the step that failed, its
// tokens masked. `changes` (when given) receives each step's changed rows.
bool transact(DBConnect_tag* conn, const std::vector<Step>& steps,
              std::vector<int>* changes = nullptr);

} // namespace store
} // namespace kova

#endif
