#include "support/process_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <linux/close_range.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "logging/log.hpp"
#include "support/unique_fd.hpp"

namespace velmor::support {
namespace {

constexpr std::string_view kTarget = "velmor_one_lib::support::process";
// How often a child that may have left its output open to a grandchild is checked.
constexpr std::chrono::milliseconds kWaitSlice{50};
// How often a child whose output has ended is checked for its exit.
constexpr std::chrono::milliseconds kExitSlice{1};

error::AppError spawn_failure(std::string_view step, int err) {
    logging::warn(kTarget, "child process failed", {{"step", std::string(step)}, {"error", std::strerror(err)}});
    return error::make_error(error::ErrorKind::Internal);
}

struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

tl::expected<Pipe, int> make_pipe() {
    std::array<int, 2> fds{};
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) return tl::unexpected(errno);
    Pipe pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
    // The parent reads without blocking, so a slice can end while a stream is quiet.
    if (::fcntl(pipe.read_end.get(), F_SETFL, O_NONBLOCK) != 0) return tl::unexpected(errno);
    return pipe;
}

// One output stream of the child: what has been kept, and whether it has ended.
struct Stream {
    UniqueFd fd;
    std::string* text;
    bool open = true;
};

// Reads whatever is available now; at end of stream the stream is closed.
void drain(Stream& stream, std::size_t cap, bool& truncated) {
    std::array<char, 16384> buffer{};
    while (stream.open) {
        const ssize_t count = ::read(stream.fd.get(), buffer.data(), buffer.size());
        if (count > 0) {
            const std::size_t room = cap > stream.text->size() ? cap - stream.text->size() : 0;
            const std::size_t kept = std::min(room, static_cast<std::size_t>(count));
            stream.text->append(buffer.data(), kept);
            truncated = truncated || kept < static_cast<std::size_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        stream.open = false;  // end of stream, or an error that ends it
        stream.fd.reset();
    }
}

void record_status(int status, ProcessOutcome& outcome) {
    if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) outcome.term_signal = WTERMSIG(status);
}

// Waits for the child while reading its output; kills it at the deadline.
error::Result<void> collect(pid_t pid, std::array<Stream, 2>& streams, const ProcessRequest& request,
                            ProcessOutcome& outcome) {
    const auto deadline = std::chrono::steady_clock::now() + request.timeout;
    for (;;) {
        std::array<pollfd, 2> polled{};
        nfds_t count = 0;
        for (Stream& stream : streams) {
            if (stream.open) polled[count++] = pollfd{stream.fd.get(), POLLIN, 0};
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const auto slice = std::max(std::chrono::milliseconds(0), std::min(left, kWaitSlice));
        if (count > 0) {
            (void)::poll(polled.data(), count, static_cast<int>(slice.count()));
        } else {
            // Both streams have ended, so the child is about to exit: look again
            // soon rather than a whole slice later (a dpkg-query run ends this way).
            ::usleep(static_cast<useconds_t>(std::chrono::microseconds(std::min(slice, kExitSlice)).count()));
        }
        for (Stream& stream : streams) drain(stream, request.output_cap, outcome.truncated);

        int status = 0;
        const pid_t waited = ::waitpid(pid, &status, WNOHANG);
        if (waited == pid) {
            for (Stream& stream : streams) drain(stream, request.output_cap, outcome.truncated);
            record_status(status, outcome);
            return {};
        }
        if (waited < 0 && errno != EINTR) return error::fail(spawn_failure("wait", errno));
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            outcome.timed_out = true;
            while (::waitpid(pid, &status, 0) < 0) {
                if (errno != EINTR) return error::fail(spawn_failure("wait", errno));
            }
            record_status(status, outcome);
            return {};
        }
    }
}

class SpawnProcessRunner final : public ProcessRunner {
public:
    error::Result<ProcessOutcome> run(const ProcessRequest& request) override;
    error::Result<void> start_detached(const ProcessRequest& request) override;
};

// NULL-terminated pointer arrays into the request's strings, made before a
// fork: the child may only make async-signal-safe calls, so it must not allocate.
struct ExecArrays {
    std::vector<char*> argv;
    std::vector<char*> envp;
};

ExecArrays exec_arrays(const ProcessRequest& request) {
    ExecArrays arrays;
    for (const std::string& argument : request.argv) arrays.argv.push_back(const_cast<char*>(argument.c_str()));
    arrays.argv.push_back(nullptr);
    for (const std::string& variable : request.environment) arrays.envp.push_back(const_cast<char*>(variable.c_str()));
    arrays.envp.push_back(nullptr);
    return arrays;
}

// In the grandchild of a detached start: async-signal-safe calls only. The
// start's error pipe stays open (it closes on exec); every other descriptor
// of ours is closed on exec too.
[[noreturn]] void exec_detached(const ExecArrays& arrays, int error_fd) {
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
        ::dup2(null_fd, STDIN_FILENO);
        ::dup2(null_fd, STDOUT_FILENO);
        ::dup2(null_fd, STDERR_FILENO);
    }
    if (::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = STDERR_FILENO + 1; fd < 65536; ++fd) {
            if (fd != error_fd) ::close(fd);
        }
    }
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        (void)::sigaction(signal_number, &default_action, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(arrays.argv[0], arrays.argv.data(), arrays.envp.data());
    const int err = errno;
    (void)!::write(error_fd, &err, sizeof err);
    ::_exit(127);
}

// Two forks: the first child leads a new session and exits at once, so the
// program is adopted by init (or the session's subreaper) and never becomes a
// zombie of ours. A failed exec reports its errno through a pipe that
// otherwise closes on exec, so an empty read means the program started.
error::Result<void> SpawnProcessRunner::start_detached(const ProcessRequest& request) {
    if (request.argv.empty()) return error::fail(error::make_error(error::ErrorKind::Internal));
    const ExecArrays arrays = exec_arrays(request);
    std::array<int, 2> fds{};
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) return error::fail(spawn_failure("pipe", errno));
    UniqueFd read_end(fds[0]);
    UniqueFd write_end(fds[1]);
    const pid_t session_leader = ::fork();
    if (session_leader < 0) return error::fail(spawn_failure("fork", errno));
    if (session_leader == 0) {
        ::setsid();
        const pid_t program = ::fork();
        if (program == 0) exec_detached(arrays, write_end.get());
        if (program < 0) {
            const int err = errno;
            (void)!::write(write_end.get(), &err, sizeof err);
        }
        ::_exit(0);
    }
    write_end.reset();
    int status = 0;
    while (::waitpid(session_leader, &status, 0) < 0) {
        if (errno != EINTR) return error::fail(spawn_failure("wait", errno));
    }
    int child_errno = 0;
    ssize_t count = 0;
    do {
        count = ::read(read_end.get(), &child_errno, sizeof child_errno);
    } while (count < 0 && errno == EINTR);
    if (count == static_cast<ssize_t>(sizeof child_errno)) return error::fail(spawn_failure("exec", child_errno));
    return {};
}

error::Result<ProcessOutcome> SpawnProcessRunner::run(const ProcessRequest& request) {
    if (request.argv.empty()) return error::fail(error::make_error(error::ErrorKind::Internal));
    auto out = make_pipe();
    if (!out) return error::fail(spawn_failure("pipe", out.error()));
    auto err = make_pipe();
    if (!err) return error::fail(spawn_failure("pipe", err.error()));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out->write_end.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err->write_end.get(), STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    // The child starts with every signal at its default and none blocked,
    // whatever this process has set up for itself.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    ExecArrays arrays = exec_arrays(request);
    pid_t pid = 0;
    const int spawned =
        ::posix_spawn(&pid, arrays.argv[0], &actions, &attributes, arrays.argv.data(), arrays.envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) return error::fail(spawn_failure("spawn", spawned));

    // Only the child holds the write ends now, so its exit ends the streams.
    out->write_end.reset();
    err->write_end.reset();
    ProcessOutcome outcome;
    std::array<Stream, 2> streams{Stream{std::move(out->read_end), &outcome.out},
                                  Stream{std::move(err->read_end), &outcome.err}};
    if (auto collected = collect(pid, streams, request, outcome); !collected) return error::fail(collected.error());
    return outcome;
}

}  // namespace

error::Result<void> ProcessRunner::start_detached(const ProcessRequest& /*request*/) {
    return error::fail(error::make_error(error::ErrorKind::Internal));
}

std::shared_ptr<ProcessRunner> new_process_runner() { return std::make_shared<SpawnProcessRunner>(); }

std::vector<std::string> pass_environment(std::span<const std::string_view> names) {
    std::vector<std::string> variables;
    for (const std::string_view name : names) {
        const std::string key(name);
        if (const char* value = std::getenv(key.c_str())) variables.push_back(key + "=" + value);
    }
    return variables;
}

std::vector<std::string> desktop_session_environment() {
    static constexpr std::array<std::string_view, 6> kNames{"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                                                            "HOME",    "PATH",            "LANG"};
    std::vector<std::string> variables = pass_environment(kNames);
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string_view text(*variable);
        if (text.starts_with("XDG_") || text.starts_with("LC_")) variables.emplace_back(text);
    }
    return variables;
}

}  // namespace velmor::support
