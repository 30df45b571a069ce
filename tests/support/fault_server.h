#ifndef KOVA_TEST_FAULT_SERVER_H
#define KOVA_TEST_FAULT_SERVER_H

// A provider that misbehaves on purpose, on 127.0.0.1: each connection gets
// the raw bytes its path's answer says (a status, a cut answer, nothing),
// and the server can stop listening right after an answer, as a provider
// that dies between two requests.

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <pthread.h>
#include <string>

namespace kova_test {

struct RawAnswer {
    std::string bytes;     // written as they are, then the connection closes
    bool dieAfter = false; // stop listening once this answer is out
};

// A whole answer with `status` and a JSON `body`.
RawAnswer httpAnswer(int status, const std::string& body);
// A status line and headers promising 1000 bytes, a few of them, then the end.
RawAnswer cutAnswer(int status);

class FaultServer {
public:
    using Handler = std::function<RawAnswer(const std::string& path)>;
    explicit FaultServer(Handler handler);
    ~FaultServer();
    FaultServer(const FaultServer&) = delete;
    FaultServer& operator=(const FaultServer&) = delete;

    std::string url() const; // http://127.0.0.1:port, no trailing "/"
    int requests(const std::string& path) const;

private:
    void serve();
    Handler _handler;
    int _listener = -1;
    int _port = 0;
    std::atomic<bool> _stop{false};
    std::atomic<bool> _serving{false};
    mutable std::mutex _mutex;
    std::map<std::string, int> _counts;
    // A bare pthread: a std::thread's state lives on the heap, owned by the
    // thread, and so leaks in every forked child, where the thread is gone.
    pthread_t _thread{};
};

} // namespace kova_test

#endif
