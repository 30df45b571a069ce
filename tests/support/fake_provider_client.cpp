/*
 * Steers the fake provider from the tests. Addresses come from environment variables; everything
 * else goes through control(), which sends one HTTP request on a libcurl handle of its own and
 * fails the running test unless a 200 comes back. script() posts a JSON object and requests()
 * parses the list it receives. That state lives in the fake's process, so one test's requests and
 * unused answers are still there for the next unless they are cleared.
 */
#include "fake_provider_client.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>

namespace kova_test {
namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    // An empty value counts as unset. The failure does not stop the test, so the caller goes on
    // with an empty address.
    if (value == nullptr || *value == '\0') {
        ADD_FAILURE() << name << " is not set: run this test under tests/fake_provider.py --exec";
        return std::string();
    }
    return value;
}

// libcurl may deliver a body in several pieces, hence the append. Returning any other number than
// it passed in would abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

struct EasyCleanup {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};

// A control request to the fake, with plain libcurl: what the tests check
// must not depend on the component under test. Returns the body on a 200.
bool control(const char* method, const char* path, std::string& body,
             const std::string& payload = std::string()) {
    static std::once_flag once;
    // The global set-up has to precede the first handle and run once, even when several threads
    // get here together.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    const std::string url = env("KOVA_FAKE_HTTP") + path;
    std::unique_ptr<CURL, EasyCleanup> h(curl_easy_init());
    if (!h) {
        ADD_FAILURE() << "curl_easy_init failed";
        return false;
    }
    curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(h.get(), CURLOPT_CUSTOMREQUEST, method);
    // An empty proxy overrides any proxy named in the environment, so the request goes straight to
    // the fake.
    curl_easy_setopt(h.get(), CURLOPT_PROXY, "");
    // Keeps libcurl from using signals for timeouts, which would disturb a program with several
    // threads.
    curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h.get(), CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &body);
    // libcurl does not copy POSTFIELDS, so `payload` must live until the transfer is done. A
    // request without payload sends no body.
    if (!payload.empty()) {
        curl_easy_setopt(h.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
        curl_easy_setopt(h.get(), CURLOPT_POSTFIELDS, payload.c_str());
    }
    const CURLcode rc = curl_easy_perform(h.get());
    long status = 0;
    curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &status);
    // Both tests are needed: an HTTP error such as 404 still ends with CURLE_OK.
    if (rc != CURLE_OK || status != 200) {
        ADD_FAILURE() << method << " " << url << ": " << curl_easy_strerror(rc) << ", status "
                      << status;
        return false;
    }
    return true;
}

} // namespace

std::string FakeProvider::httpUrl() {
    return env("KOVA_FAKE_HTTP");
}
std::string FakeProvider::httpsUrl() {
    return env("KOVA_FAKE_HTTPS");
}
std::string FakeProvider::untrustedUrl() {
    return env("KOVA_FAKE_UNTRUSTED");
}
std::string FakeProvider::silentUrl() {
    return env("KOVA_FAKE_SILENT");
}
std::string FakeProvider::closedUrl() {
    return env("KOVA_FAKE_CLOSED");
}
std::string FakeProvider::caFile() {
    return env("KOVA_SOCIAL_CA_FILE");
}

Json::Value FakeProvider::requests() {
    std::string body;
    // An empty array lets a caller's loop run zero times; control() has already reported the
    // failure.
    if (!control("GET", "/_fake/requests", body)) return Json::Value(Json::arrayValue);
    Json::CharReaderBuilder builder;
    Json::Value parsed;
    std::string errors;
    std::istringstream in(body);
    if (!Json::parseFromStream(builder, in, &parsed, &errors) || !parsed.isArray()) {
        ADD_FAILURE() << "the fake provider's request list does not parse: " << errors;
        return Json::Value(Json::arrayValue);
    }
    return parsed;
}

void FakeProvider::clearRequests() {
    std::string body;
    // The result can be ignored, because control() fails the test itself.
    control("DELETE", "/_fake/requests", body);
}

void FakeProvider::script(const std::string& path, int status, const Json::Value& body, int delayMs,
                          int times) {
    Json::Value answer;
    answer["path"] = path;
    answer["status"] = status;
    answer["body"] = body;
    answer["delay_ms"] = delayMs;
    answer["times"] = times;
    script(answer);
}

void FakeProvider::script(const Json::Value& answer) {
    Json::StreamWriterBuilder writer;
    std::string reply;
    // A string body is written in quotes, so the fake can tell text from a JSON object.
    control("POST", "/_fake/script", reply, Json::writeString(writer, answer));
}

void FakeProvider::clearScript() {
    std::string body;
    control("DELETE", "/_fake/script", body);
}

} // namespace kova_test
