#ifndef KOVA_TEST_FAKE_PROVIDER_CLIENT_H
#define KOVA_TEST_FAKE_PROVIDER_CLIENT_H

// What a test under the fake provider (tests/fake_provider.py --exec) knows of
// it: its addresses, from the environment it sets, and the requests it saw.

#include <json/value.h>

#include <string>

namespace kova_test {

struct FakeProvider {
    static std::string httpUrl();      // http://127.0.0.1:port, no trailing "/"
    static std::string httpsUrl();     // https, certificate from the test CA
    static std::string untrustedUrl(); // https, certificate no one trusts
    static std::string silentUrl();    // accepts connections, never answers
    static std::string closedUrl();    // nothing listens there
    static std::string caFile();

    // The requests it answered since the last clear, oldest first, each
    // {"method", "path", "query", "headers": {lower-case name: value}, "body",
    // "form": {field: value}}; control requests are not recorded.
    static Json::Value requests();
    static void clearRequests();

    // The next answer (or `times` answers, 0: all until cleared) on `path`:
    // `body` is sent as text when it is a string, as JSON otherwise.
    static void script(const std::string& path, int status, const Json::Value& body,
                       int delayMs = 0, int times = 1);
    // An answer with every field the fake knows (tests/fake_provider.py,
    // Script): "path", "status", "body", "after_headers", "stall_ms"...
    static void script(const Json::Value& answer);
    static void clearScript();
};

} // namespace kova_test

#endif
