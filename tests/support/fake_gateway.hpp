// Loopback HTTPS fakes of the vendor's AI gateway: a scripted one on
// cpp-httplib (a queue of replies, a log of requests, a health route), and a
// raw OpenSSL listener that records each request head exactly as it came over
// the wire (cpp-httplib keeps headers in a sorted map, losing their order).
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/http.hpp"
#include "support/unique_fd.hpp"
#include "support/tls_server.hpp"

namespace velmor::testing {

struct GatewayReply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body = R"({"reply":"ok","actions":[]})";
    std::chrono::milliseconds delay{0};
    // Promises the whole body, sends its first 10 bytes and closes the connection.
    bool cut_short = false;
};

struct GatewayRequest {
    std::string method;
    std::string path;
    httplib::Headers headers;
    std::string body;
    std::chrono::steady_clock::time_point arrived;

    [[nodiscard]] bool has(const std::string& name) const { return headers.count(name) > 0; }
    [[nodiscard]] std::string header(const std::string& name) const;
};

class FakeGateway {
public:
    FakeGateway();

    // Replies are used in order, one per POST; with the queue empty a POST gets GatewayReply{}.
    void enqueue(GatewayReply reply);
    // What GET /v1/health answers (204 at first), after `delay`.
    void set_health(int status, std::chrono::milliseconds delay = {});
    [[nodiscard]] std::vector<GatewayRequest> requests();
    [[nodiscard]] support::HttpEndpoint endpoint() const { return {server_.url(""), server_.ca_path()}; }

private:
    void record(const httplib::Request& request);

    TlsTestServer server_;
    std::mutex mutex_;
    std::deque<GatewayReply> replies_;
    std::vector<GatewayRequest> requests_;
    int health_status_ = 204;
    std::chrono::milliseconds health_delay_{0};
};

// One TLS connection per request, served in turn: reads the request head and
// body, records the head as sent, and replies 200 with `reply_body`, or, with
// `close_after_handshake`, closes each connection as soon as TLS is up.
class RawTlsListener {
public:
    explicit RawTlsListener(std::string reply_body, bool close_after_handshake = false);
    ~RawTlsListener();
    RawTlsListener(const RawTlsListener&) = delete;
    RawTlsListener& operator=(const RawTlsListener&) = delete;

    [[nodiscard]] support::HttpEndpoint endpoint() const;
    // Each request head, request line and header lines, as received.
    [[nodiscard]] std::vector<std::string> heads();

private:
    void serve();

    SelfSignedCertificate certificate_;
    std::string reply_body_;
    bool close_after_handshake_;
    support::UniqueFd listener_;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<std::string> heads_;
    std::thread thread_;
};

// Listens on 127.0.0.1 but never accepts: the kernel completes the TCP
// handshake, and the TLS handshake is never answered.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    [[nodiscard]] std::string url(std::string_view path) const;

private:
    support::UniqueFd listener_;
    int port_ = 0;
};

}  // namespace velmor::testing
