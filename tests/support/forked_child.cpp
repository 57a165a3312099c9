/*
 * Runs a function in a forked child and carries its text back through a pipe, with the exit status
 * telling success from failure. The parent drains the pipe to its end before it reaps the child.
 */
#include "support/forked_child.hpp"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

namespace velmor::test_support {
namespace {

constexpr uid_t kNobody = 65534;

// A pipe may take only part of the text per call, so it loops; on an error other than EINTR it
// gives up, and the parent sees a shortened text.
void write_all(int fd, const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        written += static_cast<std::size_t>(n);
    }
}

}  // namespace

ChildOutcome run_in_forked_child(const std::function<std::string()>& body) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return {false, std::string("pipe: ") + std::strerror(errno)};
    const pid_t child = ::fork();
    if (child < 0) return {false, std::string("fork: ") + std::strerror(errno)};
    if (child == 0) {
        ::close(pipe_fds[0]);
        int status = 0;
        std::string output;
        try {
            output = body();
        } catch (const std::exception& e) {
            output = std::string("exception: ") + e.what();
            // A status other than 0 lets the parent tell an exception's message from a text the
            // body returned.
            status = 2;
        }
        write_all(pipe_fds[1], output);
        ::close(pipe_fds[1]);
        ::_exit(status);
    }
    ::close(pipe_fds[1]);
    ChildOutcome outcome;
    char buffer[4096];
    // Read to the end before waitpid: a child with more text than the pipe holds would block in
    // write while the parent waited for its exit. The end comes only because the parent has closed
    // its own write end.
    while (true) {
        const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        outcome.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    outcome.exited_normally = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return outcome;
}

// Groups go first and the uid last, since a process that has given up root may no longer change
// its groups. Setting the real, effective and saved ids leaves no way back.
std::string become_unprivileged_user() {
    if (::setgroups(0, nullptr) != 0) return std::string("setgroups: ") + std::strerror(errno);
    if (::setresgid(kNobody, kNobody, kNobody) != 0) return std::string("setresgid: ") + std::strerror(errno);
    if (::setresuid(kNobody, kNobody, kNobody) != 0) return std::string("setresuid: ") + std::strerror(errno);
    return {};
}

}  // namespace velmor::test_support
