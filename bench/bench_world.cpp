/*
 * Sets up the surroundings of the benchmarks and makes the same whole call in them two ways,
 * through the library and through plain libcurl with jsoncpp. World's constructor gives the TLS
 * server its canned answers, starts it, points the library at it through environment variables and
 * then stores one token record per provider; the settings must come before the first use of the
 * library. The per-provider arrays are indexed by the value of Provider, Facebook 0 and Google 1.
 * Both whole calls expect the 100 entries that the constructor puts in the list answers.
 */
#include "bench_world.h"

#include "kovasocialaccount.h"

#include <curl/curl.h>
#include <json/reader.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace kovabench {
namespace {

// Appends the 36 characters in turn until the text has the wanted size; a prefix already that long
// comes back unchanged. padded("EAAB", 200) adds 196 characters, the last at index 195 % 36 = 15,
// a 'p'.
std::string padded(const std::string& prefix, std::size_t size) {
    std::string text = prefix;
    for (std::size_t i = 0; text.size() < size; ++i)
        text += "abcdefghijklmnopqrstuvwxyz0123456789"[i % 36];
    return text;
}

} // namespace

// With people = 0 the result is still valid JSON, an empty "data" list.
std::string facebookFriendsAnswer(int people) {
    std::string body = "{\"data\":[";
    for (int i = 0; i < people; ++i) {
        // Starting at 100000 keeps the number at six digits for up to 900000 people, so the
        // entries are equally long. Entry 7 gets 100007 and the uid 1000100007.
        const std::string n = std::to_string(100000 + i);
        // The comma goes before every entry but the first, since JSON allows none after the last.
        if (i > 0) body += ',';
        body +=
            "{\"uid\":\"1000" + n + "\",\"name\":\"Friend Number " + n +
            "\",\"pic\":\"https://scontent.xx.fbcdn.example/v/t1.30497-1/p50x50/" + n +
            "_84628273_176159830277856_972693363922829312_n.jpg?_nc_cat=1&ccb=1-7&_nc_sid=12b3be"
            "&_nc_ohc=aBcDeFgHiJkLmNoP&_nc_ht=scontent.xx&oh=00_AfD0123456789abcdef&oe=65ABCDEF\"}";
    }
    return body + "]}";
}

// The total is three times the page, 300 for 100 people, and a next page token is given, so the
// answer reads as the first page of a longer list.
std::string googlePeopleAnswer(int people) {
    std::string body = "{\"kind\":\"plus#peopleFeed\",\"etag\":\"\\\"bench\\\"\",\"title\":"
                       "\"Google+ List of Visible People\",\"nextPageToken\":\"page-100\","
                       "\"totalItems\":" +
                       std::to_string(people * 3) + ",\"items\":[";
    for (int i = 0; i < people; ++i) {
        const std::string n = std::to_string(100000 + i);
        if (i > 0) body += ',';
        body += "{\"kind\":\"plus#person\",\"etag\":\"\\\"e" + n +
                "\\\"\",\"objectType\":"
                "\"person\",\"id\":\"1100000000000" +
                n + "\",\"displayName\":\"Person Number " + n +
                "\",\"url\":\"https://plus.google.example/1100000000000" + n +
                "\",\"image\":{\"url\":\"https://lh3.googleusercontent.example/-AbCdEfGhIj/AAAA/"
                "BBBB/" +
                n + "/photo.jpg?sz=50\"}}";
    }
    return body + "]}";
}

// Unlike the FQL answer, the picture is nested as picture.data.url and the total sits in
// summary.total_count, again three times the entries returned.
std::string graphFriendsAnswer(int people) {
    std::string body = "{\"data\":[";
    for (int i = 0; i < people; ++i) {
        const std::string n = std::to_string(100000 + i);
        if (i > 0) body += ',';
        body += "{\"id\":\"1000" + n + "\",\"name\":\"Friend Number " + n +
                "\",\"picture\":{\"data\":{\"height\":50,\"is_silhouette\":false,\"url\":"
                "\"https://platform-lookaside.fbsbx.example/platform/profilepic/?asid=1000" +
                n + "&height=50&width=50&ext=1700000000&hash=AbCdEfGhIjKlMnOp\",\"width\":50}}}";
    }
    return body +
           "],\"paging\":{\"cursors\":{\"before\":\"QVFIUmJfbGVmb3JlX2N1cnNvcgZDZD\","
           "\"after\":\"QVFIUmFfdGVyX2N1cnNvcgZDZD\"},\"next\":\"https://graph.facebook."
           "example/v26.0/1000123/friends?fields=id,name,picture&limit=100&after="
           "QVFIUmFfdGVyX2N1cnNvcgZDZD\"},\"summary\":{\"total_count\":" +
           std::to_string(people * 3) + "}}";
}

// Names and photos are lists here, each with one element marked primary in its metadata, so a
// reader has to go through names[0] or the primary mark to reach the display name.
std::string peopleConnectionsAnswer(int people) {
    std::string body = "{\"connections\":[";
    for (int i = 0; i < people; ++i) {
        const std::string n = std::to_string(100000 + i);
        if (i > 0) body += ',';
        body += "{\"resourceName\":\"people/c110000000" + n +
                "\",\"etag\":\"%EgUBAi43PRoEAQIFByIM" + n +
                "\",\"names\":[{\"metadata\":{\"primary\":true,\"source\":{\"type\":"
                "\"CONTACT\",\"id\":\"" +
                n + "\"}},\"displayName\":\"Person Number " + n +
                "\",\"familyName\":\"Number\",\"givenName\":\"Person\",\"displayNameLastFirst\":"
                "\"Number, Person\"}],\"photos\":[{\"metadata\":{\"primary\":true,\"source\":"
                "{\"type\":\"CONTACT\",\"id\":\"" +
                n +
                "\"}},\"url\":\"https://lh3."
                "googleusercontent.example/cm/AbCdEfGhIjKlMnOpQrStUvWxYz" +
                n + "=s100\"}]}";
    }
    return body + "],\"nextPageToken\":\"CAEQAhoKb2Zmc2V0PTEwMA\",\"totalPeople\":" +
           std::to_string(people * 3) + ",\"totalItems\":" + std::to_string(people * 3) + "}";
}

// Same text as the constructor's "/facebook/me" route; a change to the id or name belongs in both
// places.
std::string facebookProfileAnswer() {
    return "{\"id\":\"100004321\",\"name\":\"Ann Example\"}";
}

// A fuller form of the constructor's "/google/plus/v1/people/me" answer, with the same id, display
// name and image URL.
std::string googlePlusProfileAnswer() {
    return "{\"kind\":\"plus#person\",\"etag\":\"\\\"bench\\\"\",\"objectType\":\"person\","
           "\"id\":\"108234567890123456789\",\"displayName\":\"Ann Example\",\"name\":"
           "{\"familyName\":\"Example\",\"givenName\":\"Ann\"},\"url\":\"https://plus.google."
           "example/108234567890123456789\",\"image\":{\"url\":\"https://lh3.example/ann/photo.jpg"
           "?sz=50\",\"isDefault\":false},\"isPlusUser\":true,\"language\":\"en\","
           "\"circledByCount\":12,\"verified\":false}";
}

std::string peopleProfileAnswer() {
    return "{\"resourceName\":\"people/108234567890123456789\",\"etag\":\"%EgQBAzcaBAECBQciDHNh"
           "bXBsZUV0YWc\",\"names\":[{\"metadata\":{\"primary\":true,\"source\":{\"type\":"
           "\"PROFILE\",\"id\":\"108234567890123456789\"}},\"displayName\":\"Ann Example\","
           "\"familyName\":\"Example\",\"givenName\":\"Ann\",\"displayNameLastFirst\":"
           "\"Example, Ann\",\"unstructuredName\":\"Ann Example\"}],\"photos\":[{\"metadata\":"
           "{\"primary\":true,\"source\":{\"type\":\"PROFILE\",\"id\":\"108234567890123456789\"}},"
           "\"url\":\"https://lh3.googleusercontent.example/a/AbCdEfGh=s100\"}]}";
}

// The constructor stores these strings as social_type, so they are part of the key by which a
// record is found again.
const char* providerName(Provider p) {
    return p == Provider::Facebook ? "Facebook" : "Google";
}

namespace {

// mkdtemp overwrites the six X in place, so the name has to be a writable array and not a pointer
// to a literal.
std::string scratchDir() {
    char name[] = "/tmp/kova-bench-XXXXXX";
    if (mkdtemp(name) == nullptr) throw std::runtime_error("no scratch directory");
    return name;
}

} // namespace

// Built by the first caller, with other threads waiting until it is ready, and destroyed at normal
// process exit, which removes the stored records.
World& World::get() {
    static World world;
    return world;
}

// The order of the members matters: _caFile is made from _dir, and _server writes its certificate
// to _caFile while it is being constructed.
World::World()
    : _dir(scratchDir()), _caFile(_dir + "/ca.pem"),
      _databasePath(KOVA_ROOT "/usr/kova/etc/filebrowser/socialaccountinfo.db"), _server(_caFile) {
    _server.route("/facebook/me", "{\"id\":\"100004321\",\"name\":\"Ann Example\"}");
    _server.route("/facebook/fql", facebookFriendsAnswer(100));
    _server.route(
        "/google/plus/v1/people/me",
        "{\"kind\":\"plus#person\",\"id\":\"108234567890123456789\",\"displayName\":"
        "\"Ann Example\",\"image\":{\"url\":\"https://lh3.example/ann/photo.jpg?sz=50\"}}");
    _server.route("/google/plus/v1/people/me/people/visible", googlePeopleAnswer(100));
    // The routes are all in place by now, because the serving threads read them without a lock.
    _server.start();

    const std::string base = _server.baseUrl();
    // The final 1 replaces a value already in the environment, so a developer's own settings do
    // not redirect the run.
    setenv("KOVA_SOCIAL_FACEBOOK_API_URL", (base + "/facebook/").c_str(), 1);
    setenv("KOVA_SOCIAL_GOOGLE_API_URL", (base + "/google/").c_str(), 1);
    setenv("KOVA_SOCIAL_CA_FILE", _caFile.c_str(), 1);
    setenv("KOVA_SOCIAL_TIMEOUT_SECONDS", "10", 1);

    // Realistic token lengths: the URL and the statements carry them.
    _tokens[0] = padded("EAAB", 200);
    _tokens[1] = padded("ya29.", 160);
    // The process id keeps the records of benchmark programs running at the same time apart, as
    // they share one database file.
    const std::string uid = "kova-bench-" + std::to_string(getpid());
    KOVA::SocialAccountHelper store;
    for (int i = 0; i < 2; ++i) {
        const Provider p = i == 0 ? Provider::Facebook : Provider::Google;
        // The request holds just the two lookup fields; the record saved below is a copy of it
        // with the social id and tokens added.
        _requests[i]["uid"] = uid;
        _requests[i]["social_type"] = providerName(p);
        Json::Value record = _requests[i];
        record["social_id"] = "1000123456789";
        record["access_token"] = _tokens[i];
        record["refresh_token"] = p == Provider::Google ? padded("1//", 100) : "";
        // Clears a row that an earlier process with the same id may have left behind. Usually
        // there is none, so the result is ignored.
        store.deleteToken(_requests[i]);
        if (!store.saveToken(record)) throw std::runtime_error("cannot store the bench record");
    }
    // The tokens consist of letters, digits and a dot, so they can go into a URL without escaping.
    _checkUrls[0] = base + "/facebook/me?access_token=" + _tokens[0];
    _listUrls[0] = base +
                   "/facebook/fql?q=SELECT%20uid,%20name,%20pic%20FROM%20user%20WHERE%20uid"
                   "%20IN%20(SELECT%20uid2%20FROM%20friend%20WHERE%20uid1%20=%20me())%20"
                   "ORDER%20BY%20name&access_token=" +
                   _tokens[0];
    _checkUrls[1] = base + "/google/plus/v1/people/me?access_token=" + _tokens[1];
    // No token in this URL: naiveRequests sends it in the Authorization header instead.
    _listUrls[1] = base + "/google/plus/v1/people/me/people/visible?maxResults=100";
}

// The CA file goes first, since rmdir removes only an empty directory. The server member is still
// alive during this body and stops after it.
World::~World() {
    KOVA::SocialAccountHelper store;
    for (const Json::Value& request : _requests)
        store.deleteToken(request);
    std::remove(_caFile.c_str());
    rmdir(_dir.c_str());
}

const Json::Value& World::request(Provider p) const {
    return _requests[static_cast<int>(p)];
}
const std::string& World::checkUrl(Provider p) const {
    return _checkUrls[static_cast<int>(p)];
}
const std::string& World::listUrl(Provider p) const {
    return _listUrls[static_cast<int>(p)];
}
const std::string& World::accessToken(Provider p) const {
    return _tokens[static_cast<int>(p)];
}

// False when the factory gives no account, when the list cannot be fetched, or when it does not
// hold the 100 entries that the server sends.
bool libraryWholeCall(Provider p) {
    std::unique_ptr<KOVA::SocialAccount> account(
        KOVA::SocialAccountFactory::createSocialAccount(World::get().request(p)));
    if (!account) return false;
    Json::Value friends;
    return account->getFriendList(friends) && friends["data"].size() == 100;
}

namespace {

// The naive client's one handle per thread, set up on the thread's first call.
NaiveHandle& naiveHandle() {
    // An easy handle must not be used by two threads at once, so each thread has its own. Keeping
    // it between calls also keeps its connection open, which spares later calls the TLS handshake.
    thread_local NaiveHandle naive(World::get().caFile());
    return naive;
}

} // namespace

bool naiveRequests(Provider p) {
    NaiveHandle& naive = naiveHandle();
    const World& world = World::get();
    // The second get clears this answer, so on success the handle's body holds the friend list,
    // which naiveWholeCall relies on.
    if (!naive.get(world.checkUrl(p))) return false;

    std::unique_ptr<curl_slist, SlistFree> headers;
    if (p == Provider::Google) {
        headers.reset(
            curl_slist_append(nullptr, ("Authorization: Bearer " + world.accessToken(p)).c_str()));
        // Appending to a list returns the same head, so ownership is released first; a plain reset
        // would free the list that it had just been given back.
        headers.reset(
            curl_slist_append(headers.release(), "X-JavaScript-User-Agent: Google APIs Explore"));
    }
    // The header list lives until this function returns, past the end of the transfer. The handle
    // keeps the stale pointer, which does no harm because get sets the header option anew before
    // every request.
    return naive.get(world.listUrl(p), headers.get());
}

bool naiveWholeCall(Provider p) {
    if (!naiveRequests(p)) return false;
    // The same thread gets the same handle, so its body is still the list that naiveRequests
    // fetched.
    const NaiveHandle& naive = naiveHandle();

    Json::Value answer;
    Json::Reader reader;
    if (!reader.parse(naive.body, answer, true)) return false;
    const bool facebook = p == Provider::Facebook;
    // A missing member reads as null, which loops zero times, so such an answer fails the size
    // check at the end.
    const Json::Value& list = answer[facebook ? "data" : "items"];
    // Made an array from the start, so that an empty list stays [] and does not become null.
    Json::Value entries(Json::arrayValue);
    for (const Json::Value& person : list) {
        Json::Value entry(Json::objectValue);
        // Both providers end up with the same four fields. Facebook's uid "1000100007" becomes id,
        // while Google's name comes from displayName and its picture from the nested image.url.
        entry["id"] = person[facebook ? "uid" : "id"].asString();
        entry["name"] = person[facebook ? "name" : "displayName"].asString();
        entry["picture"] = facebook ? person["pic"].asString() : person["image"]["url"].asString();
        entry["selected"] = false;
        entries.append(std::move(entry));
    }
    Json::Value result;
    result["data"] = std::move(entries);
    if (facebook) {
        // Counted from result, since entries has been moved from. Facebook's total is thus the
        // page's 100, while Google's is the answer's own totalItems, 300.
        result["total"] = result["data"].size();
    } else {
        result["next_token"] = answer["nextPageToken"].asString();
        result["total"] = answer["totalItems"];
    }
    return result["data"].size() == 100;
}

// The first two fields of statm are total and resident size, in pages. With 4096-byte pages, 2500
// resident pages give 2500 * 4 = 10000 KiB. An unreadable file gives 0.
long residentKiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

} // namespace kovabench
