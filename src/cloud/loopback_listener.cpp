/*
 * Takes one browser connection on the loopback interface, reads its request and writes an answer.
 * bind opens the socket and notes the port it got; accept_one then uses that socket up, so one
 * object serves one attempt. The connection it returns goes to read_request_once and
 * send_ignoring_errors, free functions that work on a bare descriptor and leave closing it to the
 * caller. Both timed waits turn their limit into one fixed deadline, so a retry after a signal
 * does not lengthen them.
 */
#include "cloud/loopback_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <climits>

namespace velmor::cloud {
namespace {

using error::ErrorKind;
using std::chrono::steady_clock;

// The whole of what the browser's request may be.
constexpr std::size_t kRequestBytes = 8192;

error::AppError internal() { return error::make_error(ErrorKind::Internal); }

// Milliseconds left until `deadline`, rounded up so that poll never returns
// early; 0 once it has passed.
int remaining_ms(steady_clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady_clock::now()).count();
    if (left <= 0) return 0;
    // poll takes an int; a longer wait is cut to INT_MAX, and the callers' loops go round for the
    // rest.
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

enum class Ready { Listener, Cancel, Deadline, Failed };

Ready wait_for_event(int listener, int cancel_fd, steady_clock::time_point deadline) {
    for (;;) {
        std::array<pollfd, 2> fds{pollfd{cancel_fd, POLLIN, 0}, pollfd{listener, POLLIN, 0}};
        // Taken before poll, so a deadline already past still gives one non-blocking look: a
        // waiting event is reported ahead of the timeout.
        const int left = remaining_ms(deadline);
        const int ready = ::poll(fds.data(), fds.size(), left);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return Ready::Failed;
        // A cancel that is ready beside a connection wins: the user asked to stop.
        if (fds[0].revents != 0) return Ready::Cancel;
        if (fds[1].revents != 0) return Ready::Listener;
        if (left == 0) return Ready::Deadline;
    }
}

}  // namespace

error::Result<LoopbackListener> LoopbackListener::bind() {
    // Non-blocking because a connection can vanish between poll and accept4; a blocking accept4
    // would then hang, deaf to the cancel and the deadline.
    support::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket) return error::fail(internal());
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket.get(), SOMAXCONN) != 0) {
        return error::fail(internal());
    }
    // The port was requested as 0, so only getsockname can tell which one was assigned.
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0 || bound.sin_port == 0) {
        return error::fail(internal());
    }
    return LoopbackListener(std::move(socket), ntohs(bound.sin_port));
}

error::Result<support::UniqueFd> LoopbackListener::accept_one(int cancel_fd, std::chrono::milliseconds limit) {
    const support::UniqueFd listener = std::move(socket_);  // closed on every way out
    const auto deadline = steady_clock::now() + limit;
    for (;;) {
        switch (wait_for_event(listener.get(), cancel_fd, deadline)) {
            case Ready::Cancel:
                return error::fail(error::make_error(ErrorKind::CloudAuth, "Google sign-in was cancelled."));
            case Ready::Deadline:
                return error::fail(error::make_error(ErrorKind::CloudAuth, "Google sign-in timed out."));
            case Ready::Failed: return error::fail(internal());
            case Ready::Listener: break;
        }
        // On Linux the accepted socket does not inherit SOCK_NONBLOCK, so the connection is a
        // blocking one.
        support::UniqueFd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (connection) return connection;
        // A connection reset before it was taken leaves nothing to accept: wait on.
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
            return error::fail(internal());
        }
    }
}

error::Result<std::string> read_request_once(int connection, std::chrono::milliseconds limit) {
    const auto deadline = steady_clock::now() + limit;
    for (;;) {
        pollfd fd{connection, POLLIN, 0};
        const int left = remaining_ms(deadline);
        const int ready = ::poll(&fd, 1, left);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return error::fail(internal());
        if (ready > 0) break;
        if (left == 0) return error::fail(internal());
    }
    std::string request(kRequestBytes, '\0');
    ssize_t received = -1;
    do {
        // MSG_DONTWAIT keeps the limit: should poll's readiness prove false, this fails instead of
        // blocking on the connection.
        received = ::recv(connection, request.data(), request.size(), MSG_DONTWAIT);
    } while (received < 0 && errno == EINTR);
    if (received < 0) return error::fail(internal());
    // A peer that closes without sending gives 0 bytes, which is returned as an empty request, not
    // as an error.
    request.resize(static_cast<std::size_t>(received));
    return request;
}

void send_ignoring_errors(int connection, std::string_view bytes) {
    while (!bytes.empty()) {
        // Without MSG_NOSIGNAL, a browser that has already closed the connection would raise
        // SIGPIPE, which by default ends the process.
        const ssize_t sent = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

}  // namespace velmor::cloud
