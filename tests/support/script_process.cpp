/*
 * Runs a program as a child process and talks to it over pipes one line at a time. The constructor
 * wires the pipes and spawns, send() writes a command, and next_line() reads raw chunks into
 * `pending_` and cuts lines from it. finish() or kill_now() then reaps the child and resets `pid_`
 * to 0, which marks that nothing is left to kill or wait for. run_script() drives that sequence
 * for a whole list of commands. Standard error goes to a temporary file instead of a pipe, so it
 * needs no reader while the child runs.
 */
#include "support/script_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "support/temp_home.hpp"

extern char** environ;

namespace velmor::testing {
namespace {

// The result points into `texts`, so `texts` must outlive it and stay unchanged. The closing null
// pointer is how posix_spawn finds the end of an argument or environment list: two texts give
// three pointers.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (auto& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// A pipe may accept fewer bytes than offered, so each pass drops what was written and tries the
// rest. Empty text succeeds without a write.
bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

std::vector<std::string> child_environment(const ProcessOptions& options) {
    std::vector<std::string> environment;
    // The '=' must follow the name directly: "HOME" matches "HOME=/root" but not "HOMEDIR=/x". The
    // size test comes first so that the index stays inside the entry.
    const auto named = [](const std::string& entry, const std::string& name) {
        return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
    };
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        bool dropped = false;
        for (const auto& name : options.env_unset) dropped = dropped || named(text, name);
        // An inherited entry whose name is set again is left out, so the child does not see two
        // values for one name. For "HOME=/x" the name compared is "HOME".
        for (const auto& set : options.env_set) dropped = dropped || named(text, set.substr(0, set.find('=')));
        if (!dropped) environment.push_back(text);
    }
    // Added after the filtering, so a name in both `env_unset` and `env_set` still reaches the
    // child with the set value.
    environment.insert(environment.end(), options.env_set.begin(), options.env_set.end());
    return environment;
}

pid_t spawn_child(const std::vector<std::string>& argv, const ProcessOptions& options,
                  const posix_spawn_file_actions_t& actions) {
    // posix_spawn takes pointers to non-const characters, hence the copies. They must live until
    // the call returns, because the pointer lists refer to their buffers.
    std::vector<std::string> arguments = argv;
    std::vector<std::string> environment = child_environment(options);
    const auto argument_pointers = pointers(arguments);
    const auto environment_pointers = pointers(environment);
    pid_t pid = 0;
    // posix_spawn returns an error number directly instead of setting errno. 0 can stand for
    // failure below because a real child's pid is above 0.
    if (::posix_spawn(&pid, argument_pointers[0], &actions, nullptr, argument_pointers.data(),
                      environment_pointers.data()) != 0) {
        return 0;
    }
    return pid;
}

ScriptProcess::ScriptProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
    char error_name[] = "/tmp/velmor-script-err-XXXXXX";
    const int error_fd = ::mkstemp(error_name);
    int input[2];
    int output[2];
    if (error_fd < 0 || ::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) return;
    error_path_ = error_name;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The descriptors made by dup2 stay open across exec, while the O_CLOEXEC originals close
    // there. The child thus keeps no copy of the write end of its own input, which would stop it
    // from ever seeing end of file.
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, error_fd, STDERR_FILENO);
    pid_ = spawn_child(argv, options, actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    ::close(error_fd);
    // The parent keeps the opposite ends. Its own copy of `output[1]` had to be closed, or
    // next_line() would never see the end of the output after the child exits. If the spawn
    // failed, `pid_` is 0 and started() reports false.
    input_fd_ = input[1];
    output_fd_ = output[0];
    // A child that died must not take the test with it through SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
}

ScriptProcess::~ScriptProcess() {
    // After finish() or kill_now() `pid_` is 0, so a pid that the system may have given to another
    // process is not signalled.
    if (pid_ > 0) kill_now();
    if (input_fd_ >= 0) ::close(input_fd_);
    if (output_fd_ >= 0) ::close(output_fd_);
    if (!error_path_.empty()) ::unlink(error_path_.c_str());
}

void ScriptProcess::send(const std::string& command, const nlohmann::json& arguments) {
    // dump() without an indent puts the object on one line and escapes newlines inside strings, so
    // one command is exactly one line for the child.
    send_line(nlohmann::json{{"command", command}, {"arguments", arguments}}.dump());
}

void ScriptProcess::send_line(const std::string& line) {
    // A failed write is not reported here; the caller notices it as a missing reply from
    // next_line(). After finish() the descriptor is -1 and nothing is sent.
    if (input_fd_ >= 0) (void)write_all(input_fd_, line + "\n");
}

std::optional<std::string> ScriptProcess::next_line(std::chrono::milliseconds timeout) {
    // The deadline is fixed once, so output that trickles in without a newline does not extend the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Buffered text is looked at before the descriptor and the clock. If one read brought
        // "a\nb\n", this call returns "a" and the next returns "b" without reading, even with a
        // timeout of 0.
        if (const auto end = pending_.find('\n'); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        if (output_fd_ < 0) return std::nullopt;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd ready{output_fd_, POLLIN, 0};
        // Both a timeout and an interrupted poll go round again, where the deadline check decides
        // whether to give up.
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[65536];
        const ssize_t n = ::read(output_fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // End of output or a read error closes the descriptor for good. The next pass, and later
        // calls once no full line is buffered, return nullopt at once.
        if (n <= 0) {
            ::close(output_fd_);
            output_fd_ = -1;
            continue;
        }
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

int ScriptProcess::finish() {
    // Closing the input first gives the child its end of file; a child that reads until then would
    // otherwise never exit, and the wait below would not return.
    if (input_fd_ >= 0) {
        ::close(input_fd_);
        input_fd_ = -1;
    }
    if (pid_ > 0) {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = 0;
        // A child ended by a signal has no exit code and gives -1. The status is stored, so a
        // second finish() returns the same value without waiting.
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return exit_status_;
}

void ScriptProcess::kill_now() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // The wait has already reaped the child, so later calls and the destructor find nothing to do.
    pid_ = 0;
    exit_status_ = -1;
}

std::string ScriptProcess::error_output() const { return read_text(error_path_); }

ScriptRun run_script(const std::vector<std::string>& argv, const ProcessOptions& options,
                     const std::vector<std::pair<std::string, nlohmann::json>>& commands) {
    ScriptProcess process(argv, options);
    ScriptRun run;
    // The caller gets the defaults: exit status -1 and no replies.
    if (!process.started()) return run;
    // One command at a time: sending ahead could fill both pipes at once.
    for (const auto& [command, arguments] : commands) {
        process.send(command, arguments);
        const auto line = process.next_line();
        // The first command without an answer ends the sending. If the second of three gets none,
        // `replies` holds one entry and the third is not sent.
        if (!line) break;
        run.raw_output += *line + "\n";
        // The `false` turns exceptions off, so bad JSON comes back as a discarded value. Keeping
        // such a line as a string leaves `replies[i]` paired with `commands[i]`.
        auto parsed = nlohmann::json::parse(*line, nullptr, false);
        run.replies.push_back(parsed.is_discarded() ? nlohmann::json(*line) : std::move(parsed));
    }
    // Standard error is read after the child has exited, so what it writes while shutting down is
    // included.
    run.exit_status = process.finish();
    run.error_output = process.error_output();
    return run;
}

}  // namespace velmor::testing
