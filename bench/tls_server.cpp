/*
 * Works in three stages: the constructor prepares the certificate, TLS context and listening
 * socket, route() fills the answer map, and start() launches the acceptor, which hands connections
 * to serve() threads. Those threads read `_answers` without a lock, which relies on the map
 * staying unchanged once the acceptor runs. `_mutex` covers the lists of threads and open
 * descriptors, and the destructor ends the acceptor before it wakes and joins the workers.
 */
#include "tls_server.h"

#include <chrono>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace kovabench {
namespace {

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
};
struct ExtFree {
    void operator()(X509_EXTENSION* e) const { X509_EXTENSION_free(e); }
};
struct FileClose {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
struct SslFree {
    void operator()(SSL* s) const { SSL_free(s); }
};

[[noreturn]] void fail(const char* what) {
    throw std::runtime_error(std::string("bench TLS server: ") + what);
}

// Subject and issuer are the same certificate because it signs itself. X509_add_ext stores a copy,
// so `ext` still frees its own.
void addExtension(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, ExtFree> ext(
        X509V3_EXT_conf_nid(nullptr, &ctx, nid, const_cast<char*>(value)));
    if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) fail("certificate extension");
}

} // namespace

struct TlsServer::Impl {
    SSL_CTX* ctx = nullptr;
    ~Impl() { SSL_CTX_free(ctx); }
};

TlsServer::TlsServer(const std::string& caFile) : _impl(std::make_unique<Impl>()) {
    std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_EC_gen("P-256"));
    std::unique_ptr<X509, CertFree> cert(X509_new());
    if (!key || !cert) fail("key");
    // The version field counts from zero: 2 means X.509 v3, which extensions need.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400L * 365);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    // Its own trust anchor: the clients get it as their CA file.
    addExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    // Clients connect by address, so the host check needs an IP entry here.
    addExtension(cert.get(), NID_subject_alt_name, "IP:127.0.0.1");
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) fail("sign");
    {
        // The inner scope closes the file, which flushes the PEM text to it.
        std::unique_ptr<std::FILE, FileClose> out(std::fopen(caFile.c_str(), "w"));
        if (!out || PEM_write_X509(out.get(), cert.get()) != 1) fail("CA file");
    }

    _impl->ctx = SSL_CTX_new(TLS_server_method());
    // The context takes its own references, so `cert` and `key` can be released when the
    // constructor ends.
    if (_impl->ctx == nullptr || SSL_CTX_use_certificate(_impl->ctx, cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(_impl->ctx, key.get()) != 1) {
        fail("TLS context");
    }

    _listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (_listen < 0) fail("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port in `addr` is still zero, so the system picks one and getsockname reads it back.
    // Connections can queue from here on, before start().
    if (bind(_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(_listen, 64) != 0 ||
        getsockname(_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        fail("listen");
    }
    _port = ntohs(addr.sin_port);
}

void TlsServer::route(const std::string& path, const std::string& body) {
    route(path, body, "200 OK", "");
}

void TlsServer::route(const std::string& path, const std::string& body, const std::string& status,
                      const std::string& headers) {
    // A second route for the same path replaces the first. Content-Length is the body's byte
    // count, so "{}" gives 2.
    _answers[path] = "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\n" + headers +
                     "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

void TlsServer::start() {
    if (!_acceptor.joinable()) _acceptor = std::thread([this] { acceptLoop(); });
}

std::string TlsServer::baseUrl() const {
    return "https://127.0.0.1:" + std::to_string(_port);
}

TlsServer::~TlsServer() {
    // Set before the shutdown, so that the acceptor sees it when accept4 fails and returns instead
    // of retrying.
    _stopping = true;
    shutdown(_listen, SHUT_RDWR);
    if (_acceptor.joinable()) _acceptor.join();
    close(_listen);
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        for (int fd : _open)
            shutdown(fd, SHUT_RDWR);
        // Swapped out so that the joins run without the lock, which each worker needs in order to
        // finish.
        workers.swap(_workers);
    }
    for (std::thread& t : workers)
        t.join();
}

void TlsServer::acceptLoop() {
    for (;;) {
        const int fd = accept4(_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (_stopping) return;
            continue;
        }
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard<std::mutex> lock(_mutex);
        // Checked again under the lock: a connection accepted during shutdown is closed here and
        // gets no worker.
        if (_stopping) {
            close(fd);
            return;
        }
        _open.push_back(fd);
        _workers.emplace_back([this, fd] { serve(fd); });
    }
}

void TlsServer::serve(int fd) {
    std::unique_ptr<SSL, SslFree> ssl(SSL_new(_impl->ctx));
    // A failed handshake is not counted and goes straight to the cleanup below.
    if (ssl && SSL_set_fd(ssl.get(), fd) == 1 && SSL_accept(ssl.get()) == 1) {
        ++_handshakes;
        std::string in;
        char buffer[16384];
        for (;;) {
            const auto end = in.find("\r\n\r\n");
            if (end == std::string::npos) {
                const int n = SSL_read(ssl.get(), buffer, sizeof buffer);
                if (n <= 0) break;
                in.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            // GET requests only: no body follows the head.
            const auto pathStart = in.find(' ') + 1;
            // For "GET /me?fields=id HTTP/1.1", pathStart is 4 and pathEnd 7, which gives "/me".
            const auto pathEnd = in.find_first_of(" ?", pathStart);
            const std::string path = in.substr(pathStart, pathEnd - pathStart);
            // Bytes after this head stay in `in` as the start of the next request.
            in.erase(0, end + 4);
            ++_requests;
            static const std::string notFound =
                "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\n"
                "Content-Length: 2\r\n\r\n{}";
            const auto found = _answers.find(path);
            const std::string& answer = found != _answers.end() ? found->second : notFound;
            if (const long delay = _delayUs.load())
                std::this_thread::sleep_for(std::chrono::microseconds(delay));
            if (SSL_write(ssl.get(), answer.data(), static_cast<int>(answer.size())) <= 0) break;
        }
    }
    // SSL_set_fd leaves the descriptor's ownership here, so it outlives the SSL object and is
    // closed below.
    ssl.reset();
    std::lock_guard<std::mutex> lock(_mutex);
    // Removal and close share one lock, so the destructor cannot shut down a descriptor number
    // that was already closed and reused.
    _open.erase(std::remove(_open.begin(), _open.end(), fd), _open.end());
    close(fd);
}

} // namespace kovabench
