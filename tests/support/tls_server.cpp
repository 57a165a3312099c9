#include "support/tls_server.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmor::testing {
namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, decltype(&X509_EXTENSION_free)>;
using FilePtr = std::unique_ptr<FILE, decltype(&std::fclose)>;

void require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

void add_extension(X509* cert, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The certificate is passed as both issuer and subject, since it signs itself.
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    const ExtPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value), &X509_EXTENSION_free);
    // X509_add_ext stores a copy, so `extension` still frees its own object. The -1 appends it
    // after those already present.
    require(extension != nullptr && X509_add_ext(cert, extension.get(), -1) == 1, "extension");
}

void write_pem(const std::filesystem::path& path, const auto& write) {
    // unique_ptr does not call fclose on null, so a failed open goes straight to the check. On
    // success the file is flushed and closed when this function returns.
    const FilePtr file(std::fopen(path.c_str(), "w"), &std::fclose);
    require(file != nullptr && write(file.get()) == 1, "write PEM");
}

// Checks every 2 ms for up to 5 seconds, then throws if the accept loop still has not started.
void wait_until_running(const httplib::Server& server) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!server.is_running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    require(server.is_running(), "server did not start");
}

}  // namespace

SelfSignedCertificate::SelfSignedCertificate() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmor-tls-XXXXXX").string();
    require(::mkdtemp(pattern.data()) != nullptr, "temporary folder");
    folder_ = pattern;

    const KeyPtr key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    const CertPtr cert(X509_new(), &X509_free);
    require(key && cert, "allocation");
    X509_set_version(cert.get(), X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    // Valid from one hour ago, so a slightly late clock does not reject it, until 24 hours from
    // now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    // Issuer equal to subject makes the certificate its own issuer, so a client can trust this one
    // file as the CA.
    X509_set_issuer_name(cert.get(), name);
    // Host name checks match the IP address against the SAN, not the CN.
    add_extension(cert.get(), NID_subject_alt_name, "IP:127.0.0.1");
    add_extension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    // Signing comes last because the signature covers the fields and extensions set above; a later
    // change would invalidate it. X509_sign returns the signature length, hence `> 0`.
    require(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "sign");

    write_pem(folder_ / "cert.pem", [&](FILE* f) { return PEM_write_X509(f, cert.get()); });
    write_pem(folder_ / "key.pem", [&](FILE* f) {
        return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
}

SelfSignedCertificate::~SelfSignedCertificate() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

// `certificate_` is declared before `server_`, so its files exist when the server loads them.
// Swapping the two members would break that.
TlsTestServer::TlsTestServer() : server_(certificate_.cert_path().c_str(), certificate_.key_path().c_str()) {
    require(server_.is_valid(), "TLS server set-up");
}

TlsTestServer::~TlsTestServer() {
    server_.stop();
    // The thread is joinable only if start() ran. Destroying a std::thread that is still joinable
    // would end the program.
    if (thread_.joinable()) thread_.join();
}

void TlsTestServer::start() {
    // A reply goes out as several writes; without this, Nagle holds each later
    // write until the client's delayed ACK, some 40 ms a request.
    server_.set_tcp_nodelay(true);
    // Binding happens here and not in the thread, so `port_` is set before start() returns and
    // url() can use it.
    port_ = server_.bind_to_any_port("127.0.0.1");
    require(port_ > 0, "bind");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    wait_until_running(server_);
}

std::string TlsTestServer::url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

int closed_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    require(fd >= 0, "socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // The address asks for port 0, which lets the system pick a free one; getsockname then writes
    // the chosen port back into `address`.
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    ::close(fd);
    // Checked after the close, so a failure does not leave the descriptor open.
    require(bound, "bind");
    // The port is stored in network byte order: bytes 0x1F 0x90 become 8080.
    return ntohs(address.sin_port);
}

PlainTestServer::~PlainTestServer() {
    // stop() ends listen_after_bind(), which lets the join return; without it the join would wait
    // forever.
    server_.stop();
    if (thread_.joinable()) thread_.join();
}

void PlainTestServer::start() {
    // A reply goes out as several writes; without this, Nagle holds each later
    // write until the client's delayed ACK, some 40 ms a request.
    server_.set_tcp_nodelay(true);
    port_ = server_.bind_to_any_port("127.0.0.1");
    require(port_ > 0, "bind");
    // The lambda uses `server_` through `this`, so the object must stay in place while the thread
    // runs; copying is deleted for the class.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    wait_until_running(server_);
}

std::string PlainTestServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

}  // namespace velmor::testing
