#ifndef KOVA_SOCIALACCOUNTHELPER_H
#define KOVA_SOCIALACCOUNTHELPER_H

#include <json/value.h>

#include <atomic>

#include "kova_export.h"

// The database library's opaque connection type.
struct DBConnect_tag;

namespace KOVA {

// The token store: one record per (uid, social_type) in the account database,
// which the first call that needs it creates and connects to.
//
// Ownership: objects carry no state; create them on the stack around calls.
// The one connection of the process is opened on first use and never closed.
// Thread-safety: every member may be called from several threads at once;
// the first use creates the database and connects exactly once.
class KOVA_EXPORT SocialAccountHelper {
public:
    SocialAccountHelper();
    virtual ~SocialAccountHelper();

    // 0 when the database file `db` exists after running the schema script
    // `sql` and its mode and owner were set; -1 on any failure.
    int DBCreate(const char* db, const char* sql);
    // True when a file exists at `db` afterwards (already there, or created).
    bool CreateDBIfNotExist(const char* db, const char* sql);
    // True with `conn` set to the calling thread's connection, open until the
    // thread ends; false leaves `conn` alone.
    bool getDBConnection(DBConnect_tag*& conn);

    bool saveToken(const Json::Value& record);
    // True when a row was found; fills "access_token", "refresh_token",
    // "social_id" and "uid" of `record`. False leaves `record` untouched.
    bool getToken(const Json::Value& request, Json::Value& record);
    bool updateToken(const Json::Value& record);
    bool deleteToken(const Json::Value& request);
    // Read-only: every record, or those of request["uid"] when the request
    // has that member, ordered by uid and social type. True with `records`
    // replaced by an array of token records ("uid", "social_type",
    // "social_id", "access_token", "refresh_token"); false leaves it untouched.
    // With request["with_state"] true, each record also holds "expires_at"
    // (Unix seconds, 0 when unknown) and "long_lived" (Facebook exchanged the
    // token for a long-lived one).
    bool listTokens(const Json::Value& request, Json::Value& records);

    // Asks the provider named by "social_type" whether "access_token" is
    // valid, without reading the account database.
    bool checkTokenValid(const Json::Value& request);

private:
    // Unused: each thread has a connection of its own. Kept for the ABI.
    static std::atomic<DBConnect_tag*> _pConnection;
};

} // namespace KOVA

#endif
