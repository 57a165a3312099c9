/*
 * Runs loopback HTTPS servers for client tests: scripted replies over cpp-httplib, an OpenSSL loop
 * that keeps request heads verbatim, and a port that never answers. In the scripted server a
 * handler logs the request, takes its settings under the mutex, then waits and answers without it,
 * so a test can queue replies or read the log meanwhile. The OpenSSL loop serves one connection at
 * a time on its own thread until the destructor raises a flag and joins it. Both logs are handed
 * out as copies taken under the lock.
 */
#include "support/fake_gateway.hpp"

#include "support/unique_handle.hpp"

#include <stdexcept>

#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmor::testing {
namespace {

using SslContext = support::UniqueHandle<SSL_CTX, SSL_CTX_free>;
using SslSession = support::UniqueHandle<SSL, SSL_free>;

// A TCP listener on 127.0.0.1 at a free port, and that port.
std::pair<support::UniqueFd, int> loopback_listener() {
    support::UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    // The port stays 0 from the zero initialisation, which makes bind pick a free one; getsockname
    // then overwrites `address` with the port chosen.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(fd.get(), 8) != 0 || ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("loopback listener");
    }
    return {std::move(fd), ntohs(address.sin_port)};
}

// An empty `path` gives the bare base URL; any other must bring its own leading slash, since none
// is added after the port.
std::string loopback_url(int port, std::string_view path) {
    return "https://127.0.0.1:" + std::to_string(port) + std::string(path);
}

// The Content-Length of a request head (names compared in lower case); 0 when absent.
std::size_t content_length(const std::string& head) {
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) return 0;
    // 17 is the length of "\r\ncontent-length:". stoul skips the blank after the colon and stops
    // at the line's end, so "Content-Length: 42\r\n" gives 42; a value without digits throws.
    return std::stoul(lower.substr(at + 17));
}

}  // namespace

// A missing header and one sent empty both give an empty text; has() tells them apart.
std::string GatewayRequest::header(const std::string& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
}

FakeGateway::FakeGateway() {
    server_.server().Post(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
        // Logged before the delay, so a request whose client gives up waiting still shows in
        // requests().
        record(request);
        GatewayReply reply;
        {
            const std::lock_guard lock(mutex_);
            if (!replies_.empty()) {
                reply = std::move(replies_.front());
                replies_.pop_front();
            }
        }
        // Slept outside the lock: one slow reply must not block other handlers, enqueue() or
        // requests().
        std::this_thread::sleep_for(reply.delay);
        response.status = reply.status;
        for (const auto& [name, value] : reply.headers) response.set_header(name, value);
        if (reply.cut_short) {
            const std::string first = reply.body.substr(0, 10);
            // The announced length is the full body's, but the first call writes at most 10 bytes
            // and the next, at offset 10, returns false, which makes httplib drop the connection.
            // The default 27-byte body thus arrives as `{"reply":"`. A body of 10 bytes or fewer
            // goes out whole.
            response.set_content_provider(reply.body.size(), "application/json",
                                          [first](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                              if (offset > 0) return false;
                                              sink.write(first.data(), first.size());
                                              return true;
                                          });
        } else {
            response.set_content(reply.body, "application/json");
        }
    });
    server_.server().Get("/v1/health", [this](const httplib::Request& request, httplib::Response& response) {
        record(request);
        int status = 0;
        std::chrono::milliseconds delay{0};
        {
            const std::lock_guard lock(mutex_);
            status = health_status_;
            delay = health_delay_;
        }
        std::this_thread::sleep_for(delay);
        response.status = status;
        // Lets a test see whether the client follows redirects; the target has no GET handler
        // here, so a followed redirect is not logged.
        if (status == 302) response.set_header("Location", server_.url("/v1/elsewhere"));
        if (status != 204) response.set_content("{}", "application/json");
    });
    // Started last, once both routes are registered.
    server_.start();
}

void FakeGateway::record(const httplib::Request& request) {
    const std::lock_guard lock(mutex_);
    requests_.push_back({request.method, request.path, request.headers, request.body, std::chrono::steady_clock::now()});
}

void FakeGateway::enqueue(GatewayReply reply) {
    const std::lock_guard lock(mutex_);
    replies_.push_back(std::move(reply));
}

void FakeGateway::set_health(int status, std::chrono::milliseconds delay) {
    const std::lock_guard lock(mutex_);
    health_status_ = status;
    health_delay_ = delay;
}

std::vector<GatewayRequest> FakeGateway::requests() {
    const std::lock_guard lock(mutex_);
    return requests_;
}

RawTlsListener::RawTlsListener(std::string reply_body, bool close_after_handshake)
    : reply_body_(std::move(reply_body)), close_after_handshake_(close_after_handshake) {
    // The listener and port are set before the thread starts, because serve() reads the listener
    // without a lock.
    std::tie(listener_, port_) = loopback_listener();
    thread_ = std::thread([this] { serve(); });
}

// serve() checks the flag between connections, so the join waits for a connection in progress to
// finish.
RawTlsListener::~RawTlsListener() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
}

support::HttpEndpoint RawTlsListener::endpoint() const {
    return {loopback_url(port_, ""), certificate_.cert_path()};
}

std::vector<std::string> RawTlsListener::heads() {
    const std::lock_guard lock(mutex_);
    return heads_;
}

void RawTlsListener::serve() {
    const SslContext context(SSL_CTX_new(TLS_server_method()));
    SSL_CTX_use_certificate_file(context.get(), certificate_.cert_path().c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(context.get(), certificate_.key_path().c_str(), SSL_FILETYPE_PEM);
    while (!stopping_) {
        pollfd waiting{listener_.get(), POLLIN, 0};
        // The 50 ms limit brings the loop back to `stopping_` even when no client connects; a
        // blocking accept would hang the destructor.
        if (::poll(&waiting, 1, 50) <= 0) continue;
        const support::UniqueFd connection(::accept(listener_.get(), nullptr, nullptr));
        if (!connection) continue;
        // A client that goes silent for 2 s makes the read fail, so it cannot hold this single
        // thread for good.
        timeval limit{2, 0};
        ::setsockopt(connection.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        // Declared after `connection`, so the TLS session is freed before its socket is closed.
        const SslSession session(SSL_new(context.get()));
        SSL* tls = session.get();
        SSL_set_fd(tls, connection.get());
        if (SSL_accept(tls) == 1 && !close_after_handshake_) {
            std::string received;
            char buffer[4096];
            std::size_t head_end = std::string::npos;
            // Reads on until the blank line and the whole announced body are in: a head ending at
            // 100 with Content-Length 20 needs 124 bytes. The 4 is the blank line's "\r\n\r\n".
            while (head_end == std::string::npos || received.size() < head_end + 4 + content_length(received)) {
                const int n = SSL_read(tls, buffer, sizeof(buffer));
                if (n <= 0) break;
                received.append(buffer, static_cast<std::size_t>(n));
                if (head_end == std::string::npos) head_end = received.find("\r\n\r\n");
            }
            // A head cut off before its blank line is not logged, though the reply below is still
            // sent.
            if (head_end != std::string::npos) {
                const std::lock_guard lock(mutex_);
                heads_.push_back(received.substr(0, head_end));
            }
            const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                      std::to_string(reply_body_.size()) + "\r\nConnection: close\r\n\r\n" +
                                      reply_body_;
            SSL_write(tls, reply.data(), static_cast<int>(reply.size()));
            SSL_shutdown(tls);
        }
    }
}

SilentListener::SilentListener() { std::tie(listener_, port_) = loopback_listener(); }

SilentListener::~SilentListener() = default;

std::string SilentListener::url(std::string_view path) const { return loopback_url(port_, path); }

}  // namespace velmor::testing
