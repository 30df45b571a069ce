#ifndef KOVA_BENCH_TLS_SERVER_H
#define KOVA_BENCH_TLS_SERVER_H

// A small HTTPS server on 127.0.0.1 for the benchmarks: keep-alive, one thread
// per connection, canned answers built once. The tests' Python fake provider
// answers in about a millisecond, which would hide the client's own costs;
// this one answers in microseconds, so what is measured is the client.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kovabench {

class TlsServer {
public:
    // Makes a self-signed certificate for 127.0.0.1, writes it to `caFile`
    // for the clients to trust, and listens on a port of the system's choice.
    explicit TlsServer(const std::string& caFile);
    ~TlsServer();
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;

    // Answers GET requests whose path (the query left out) is `path` with
    // status 200 and `body` as JSON. Every route is set before start().
    void route(const std::string& path, const std::string& body);
    // The same with another status line ("429 Too Many Requests") and
    // headers of its own (each ending with CRLF).
    void route(const std::string& path, const std::string& body, const std::string& status,
               const std::string& headers);
    void start();

    int port() const { return _port; }
    std::string baseUrl() const;
    // TLS handshakes completed since the start: one per new client connection.
    long handshakes() const { return _handshakes.load(); }
    long requests() const { return _requests.load(); }
    // Holds every answer back this long, as a provider across a real network
    // would take; 0 (the default) answers at once. May change while serving.
    void setDelayMicroseconds(long us) { _delayUs = us; }

private:
    void acceptLoop();
    void serve(int fd);

    struct Impl;
    std::unique_ptr<Impl> _impl;
    int _listen = -1;
    int _port = 0;
    std::atomic<bool> _stopping{false};
    std::atomic<long> _handshakes{0};
    std::atomic<long> _requests{0};
    std::atomic<long> _delayUs{0};
    std::map<std::string, std::string> _answers; // path -> whole HTTP answer
    std::thread _acceptor;
    std::mutex _mutex; // guards the two vectors below
    std::vector<std::thread> _workers;
    std::vector<int> _open;
};

} // namespace kovabench

#endif
