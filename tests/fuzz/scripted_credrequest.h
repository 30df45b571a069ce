#ifndef KOVA_FUZZ_SCRIPTED_CREDREQUEST_H
#define KOVA_FUZZ_SCRIPTED_CREDREQUEST_H

// A stand-in of the web request component, linked in place of
// src/platform/credrequest.cpp: every Process takes the next scripted answer
// instead of going to the network, and every request is recorded. It turns
// an answer into GetError()/GetStatus() the way the real component does, so
// the provider units see exactly what they would see from a real provider.

#include <json/value.h>

#include <string>
#include <vector>

namespace kova_fuzz {

struct Answer {
    int transportError = 0; // non-zero: no answer arrived (CRED_ERR_CONNECT, _TIMEOUT, ...)
    long status = 200;
    std::string body;
};

struct SentRequest {
    std::string url; // as given to SetURL, also when refused
    bool urlAccepted = false;
    Json::Value headers; // merged AddHeader arguments
    Json::Value form;    // AddPostParam argument, null for a GET
    std::string method;  // SetMethod argument, empty when not called
    bool processed = false;
};

// Replaces the queue of answers; a Process with none left fails as a
// connection that could not be made.
void script(std::vector<Answer> answers);
// The requests made since the last script().
const std::vector<SentRequest>& sent();

} // namespace kova_fuzz

#endif
