// A local HTTPS server for tests of the HTTPS clients: cpp-httplib on
// 127.0.0.1 with a fresh self-signed certificate that the client is told to
// trust through HttpSettings::ca_bundle_path.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include <httplib.h>

namespace velmor::testing {

// A self-signed P-256 certificate for the IP address 127.0.0.1 and its key, as
// PEM files in a temporary folder removed with the object.
class SelfSignedCertificate {
public:
    SelfSignedCertificate();
    ~SelfSignedCertificate();
    SelfSignedCertificate(const SelfSignedCertificate&) = delete;
    SelfSignedCertificate& operator=(const SelfSignedCertificate&) = delete;

    [[nodiscard]] std::string cert_path() const { return (folder_ / "cert.pem").string(); }
    [[nodiscard]] std::string key_path() const { return (folder_ / "key.pem").string(); }

private:
    std::filesystem::path folder_;
};

// Register handlers on server() first, then start(). Stopped and joined when
// destroyed; handlers still running are waited for.
class TlsTestServer {
public:
    TlsTestServer();
    ~TlsTestServer();
    TlsTestServer(const TlsTestServer&) = delete;
    TlsTestServer& operator=(const TlsTestServer&) = delete;

    [[nodiscard]] httplib::Server& server() { return server_; }
    void start();

    // "https://127.0.0.1:<port>" followed by `path`.
    [[nodiscard]] std::string url(std::string_view path) const;
    // The certificate to trust (it is its own issuer).
    [[nodiscard]] std::string ca_path() const { return certificate_.cert_path(); }

private:
    SelfSignedCertificate certificate_;
    httplib::SSLServer server_;
    int port_ = -1;
    std::thread thread_;
};

// A port on 127.0.0.1 that was free a moment ago: bound, then closed without
// listening, so a connection to it is refused.
[[nodiscard]] int closed_loopback_port();

// A plain-HTTP server on 127.0.0.1, for checks that nothing is sent in clear.
class PlainTestServer {
public:
    PlainTestServer() = default;
    ~PlainTestServer();
    PlainTestServer(const PlainTestServer&) = delete;
    PlainTestServer& operator=(const PlainTestServer&) = delete;

    [[nodiscard]] httplib::Server& server() { return server_; }
    void start();
    [[nodiscard]] std::string url(std::string_view path) const;

private:
    httplib::Server server_;
    int port_ = -1;
    std::thread thread_;
};

}  // namespace velmor::testing
