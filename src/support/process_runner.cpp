#include "support/process_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <thread>
#include <utility>

namespace velmor::support {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class OwnedFd {
public:
    OwnedFd() = default;
    explicit OwnedFd(int fd) noexcept : fd_(fd) {}
    OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    OwnedFd& operator=(OwnedFd&& other) noexcept {
        reset(std::exchange(other.fd_, -1));
        return *this;
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd() { reset(); }
    [[nodiscard]] int get() const noexcept { return fd_; }
    [[nodiscard]] explicit operator bool() const noexcept { return fd_ >= 0; }
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    OwnedFd read_end;
    OwnedFd write_end;
};

// Close-on-exec on both ends: a child started by another thread at the same
// moment must not inherit our write end, or our reader would never see EOF.
error::Result<Pipe> make_pipe() {
    std::array<int, 2> fds{};
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
        return error::fail(error::app_error_from_io(std::error_code(errno, std::generic_category())));
    }
    return Pipe{OwnedFd(fds[0]), OwnedFd(fds[1])};
}

class SpawnSetup {
public:
    SpawnSetup() {
        ::posix_spawn_file_actions_init(&actions_);
        ::posix_spawnattr_init(&attributes_);
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions_);
        ::posix_spawnattr_destroy(&attributes_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // Standard input from /dev/null, output into the pipes; signals as a fresh
    // program expects them; a process group of its own so that a time-out
    // reaches whatever the tool started too.
    int prepare(int output_fd, int error_fd) {
        if (int rc = ::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0); rc != 0) return rc;
        if (int rc = ::posix_spawn_file_actions_adddup2(&actions_, output_fd, 1); rc != 0) return rc;
        if (int rc = ::posix_spawn_file_actions_adddup2(&actions_, error_fd, 2); rc != 0) return rc;
        sigset_t none;
        sigset_t all;
        ::sigemptyset(&none);
        ::sigfillset(&all);
        if (int rc = ::posix_spawnattr_setsigmask(&attributes_, &none); rc != 0) return rc;
        if (int rc = ::posix_spawnattr_setsigdefault(&attributes_, &all); rc != 0) return rc;
        if (int rc = ::posix_spawnattr_setpgroup(&attributes_, 0); rc != 0) return rc;
        return ::posix_spawnattr_setflags(&attributes_,
                                          POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    }

    [[nodiscard]] const posix_spawn_file_actions_t* actions() const { return &actions_; }
    [[nodiscard]] const posix_spawnattr_t* attributes() const { return &attributes_; }

private:
    posix_spawn_file_actions_t actions_{};
    posix_spawnattr_t attributes_{};
};

std::vector<char*> c_string_list(const std::vector<std::string>& texts) {
    std::vector<char*> list;
    list.reserve(texts.size() + 1);
    for (const std::string& text : texts) list.push_back(const_cast<char*>(text.c_str()));
    list.push_back(nullptr);
    return list;
}

// One output stream of the child, read until EOF or the cap.
struct Stream {
    OwnedFd fd;
    std::string* text;

    // Closes the stream at its end; sets `over_limit` when the cap is hit.
    void read_some(std::size_t limit, bool& over_limit) {
        std::array<char, 65536> buffer;
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
        if (n <= 0) {
            fd.reset();
            return;
        }
        const std::size_t room = limit - std::min(limit, text->size());
        const auto got = static_cast<std::size_t>(n);
        text->append(buffer.data(), std::min(room, got));
        if (got > room) over_limit = true;
    }
};

int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

enum class CollectEnd { Finished, TimedOut, OverLimit };

CollectEnd collect_output(std::array<Stream, 2>& streams, std::size_t limit, Clock::time_point deadline) {
    for (;;) {
        std::array<pollfd, 2> polled{};
        nfds_t count = 0;
        std::array<Stream*, 2> owners{};
        for (Stream& stream : streams) {
            if (!stream.fd) continue;
            polled[count] = pollfd{stream.fd.get(), POLLIN, 0};
            owners[count++] = &stream;
        }
        if (count == 0) return CollectEnd::Finished;
        const int wait_ms = remaining_ms(deadline);
        if (wait_ms == 0) return CollectEnd::TimedOut;
        const int ready = ::poll(polled.data(), count, wait_ms);
        // poll itself failing (out of memory) leaves no way to wait: give up as at the deadline.
        if (ready < 0 && errno != EINTR) return CollectEnd::TimedOut;
        for (nfds_t i = 0; ready > 0 && i < count; ++i) {
            if (polled[i].revents == 0) continue;
            bool over_limit = false;
            owners[i]->read_some(limit, over_limit);
            if (over_limit) return CollectEnd::OverLimit;
        }
    }
}

struct WaitOutcome {
    bool ended = false;         //!< false: still running at the deadline
    std::optional<int> status;  //!< nullopt when it was reaped elsewhere (SIGCHLD ignored)
};

// Waits for the child until the deadline. After EOF the child is normally gone
// or about to be, so short sleeps suffice.
WaitOutcome wait_until(pid_t pid, Clock::time_point deadline) {
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return {true, status};
        if (done < 0 && errno != EINTR) return {true, std::nullopt};
        if (Clock::now() >= deadline) return {};
        std::this_thread::sleep_for(milliseconds(1));
    }
}

void kill_and_reap(pid_t pid) {
    ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

const std::vector<std::string>& clean_child_environment() {
    static const std::vector<std::string> environment{"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C"};
    return environment;
}

error::Result<ProcessOutput> run_program(const ProcessRequest& request) {
    auto output_pipe = make_pipe();
    if (!output_pipe) return error::fail(std::move(output_pipe.error()));
    auto error_pipe = make_pipe();
    if (!error_pipe) return error::fail(std::move(error_pipe.error()));

    SpawnSetup setup;
    if (int rc = setup.prepare(output_pipe->write_end.get(), error_pipe->write_end.get()); rc != 0) {
        return error::fail(error::app_error_from_io(std::error_code(rc, std::generic_category())));
    }
    std::vector<std::string> argv_texts{request.program};
    argv_texts.insert(argv_texts.end(), request.arguments.begin(), request.arguments.end());
    const std::vector<char*> argv = c_string_list(argv_texts);
    const std::vector<char*> envp = c_string_list(clean_child_environment());
    const auto deadline = Clock::now() + request.timeout;
    pid_t pid = -1;
    if (int rc =
            ::posix_spawn(&pid, request.program.c_str(), setup.actions(), setup.attributes(), argv.data(), envp.data());
        rc != 0) {
        return error::fail(error::app_error_from_errno_at_path(rc, request.program));
    }
    output_pipe->write_end.reset();
    error_pipe->write_end.reset();

    ProcessOutput output;
    std::array<Stream, 2> streams{Stream{std::move(output_pipe->read_end), &output.standard_output},
                                  Stream{std::move(error_pipe->read_end), &output.standard_error}};
    const CollectEnd end = collect_output(streams, request.output_limit_bytes, deadline);
    WaitOutcome waited;
    if (end == CollectEnd::Finished) waited = wait_until(pid, deadline);
    if (!waited.ended) {
        kill_and_reap(pid);
        output.timed_out = end != CollectEnd::OverLimit;
        output.output_truncated = end == CollectEnd::OverLimit;
        return output;
    }
    if (waited.status && WIFEXITED(*waited.status)) output.exit_code = WEXITSTATUS(*waited.status);
    return output;
}

}  // namespace velmor::support
