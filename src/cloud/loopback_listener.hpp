// The one-shot plain-HTTP listener on 127.0.0.1 that receives the browser's
// OAuth redirect: the only plain HTTP the program speaks, and only to the
// browser on this computer.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "support/unique_fd.hpp"

namespace velmor::cloud {

class LoopbackListener {
public:
    // Listening on 127.0.0.1 at a port the system picks. Fails (Internal).
    [[nodiscard]] static error::Result<LoopbackListener> bind();

    [[nodiscard]] std::uint16_t port() const noexcept { return port_; }

    // Waits for the first of: a connection, the eventfd `cancel_fd` becoming
    // readable, `limit` passing. When a connection and a cancel are both
    // ready, the cancel wins. The listener is closed whatever the outcome, so
    // one attempt accepts at most one connection. Cancel → CloudAuth "Google
    // sign-in was cancelled."; limit → CloudAuth "Google sign-in timed out.";
    // a failed wait or accept → Internal.
    [[nodiscard]] error::Result<support::UniqueFd> accept_one(int cancel_fd, std::chrono::milliseconds limit);

private:
    LoopbackListener(support::UniqueFd socket, std::uint16_t port) : socket_(std::move(socket)), port_(port) {}

    support::UniqueFd socket_;
    std::uint16_t port_ = 0;
};

// One read of at most 8192 bytes, within `limit`; what that read delivered
// is the request (it is not read further). Nothing within the limit, or a
// read error → Internal.
[[nodiscard]] error::Result<std::string> read_request_once(int connection, std::chrono::milliseconds limit);

// Writes `bytes` as far as the peer takes them; errors are of no use to anyone here.
void send_ignoring_errors(int connection, std::string_view bytes);

}  // namespace velmor::cloud
