#include "fault_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace kova_test {

RawAnswer httpAnswer(int status, const std::string& body) {
    return RawAnswer{"HTTP/1.1 " + std::to_string(status) +
                         " Fault\r\nContent-Type: application/json\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body,
                     false};
}

RawAnswer cutAnswer(int status) {
    return RawAnswer{"HTTP/1.1 " + std::to_string(status) +
                         " Fault\r\nContent-Type: application/json\r\nContent-Length: "
                         "1000\r\nConnection: close\r\n\r\n{\"id\":\"1",
                     false};
}

FaultServer::FaultServer(Handler handler) : _handler(std::move(handler)) {
    _listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (_listener < 0 || bind(_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(_listener, 64) != 0 ||
        getsockname(_listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        std::abort();
    }
    _port = ntohs(addr.sin_port);
    if (pthread_create(
            &_thread, nullptr,
            [](void* self) -> void* {
                static_cast<FaultServer*>(self)->serve();
                return nullptr;
            },
            this) != 0) {
        std::abort();
    }
    // Tests fork right after this: the new thread must be past its start-up
    // (where AddressSanitizer's allocator takes its locks) and waiting in
    // poll, or a child may inherit those locks held and hang.
    while (!_serving)
        sched_yield();
}

FaultServer::~FaultServer() {
    _stop = true;
    pthread_join(_thread, nullptr);
    if (_listener >= 0) close(_listener);
}

std::string FaultServer::url() const {
    return "http://127.0.0.1:" + std::to_string(_port);
}

int FaultServer::requests(const std::string& path) const {
    std::lock_guard<std::mutex> lock(_mutex);
    const auto found = _counts.find(path);
    return found == _counts.end() ? 0 : found->second;
}

void FaultServer::serve() {
    _serving = true;
    while (!_stop && _listener >= 0) {
        pollfd p{_listener, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        const int conn = accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) continue;
        // The request head, and as much of a body as Content-Length says.
        std::string in;
        char buffer[4096];
        std::size_t want = std::string::npos;
        while (in.size() < want) {
            pollfd c{conn, POLLIN, 0};
            if (poll(&c, 1, 5000) <= 0) break;
            const ssize_t n = read(conn, buffer, sizeof buffer);
            if (n <= 0) break;
            in.append(buffer, static_cast<std::size_t>(n));
            const auto end = in.find("\r\n\r\n");
            if (end != std::string::npos && want == std::string::npos) {
                std::size_t length = 0;
                const auto cl = in.find("Content-Length: ");
                if (cl != std::string::npos && cl < end)
                    length = std::strtoul(in.c_str() + cl + 16, nullptr, 10);
                want = end + 4 + length;
            }
        }
        const auto space = in.find(' ');
        std::string path = space == std::string::npos ? "" : in.substr(space + 1);
        path = path.substr(0, path.find_first_of(" ?"));
        {
            std::lock_guard<std::mutex> lock(_mutex);
            ++_counts[path];
        }
        const RawAnswer answer = _handler(path);
        std::size_t done = 0;
        while (done < answer.bytes.size()) {
            const ssize_t n =
                send(conn, answer.bytes.data() + done, answer.bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        shutdown(conn, SHUT_RDWR);
        close(conn);
        if (answer.dieAfter) {
            close(_listener);
            _listener = -1;
        }
    }
}

} // namespace kova_test
