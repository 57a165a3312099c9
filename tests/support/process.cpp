/*
 * Runs one program to its end and returns its exit status with all it printed. run_process forks,
 * and the child redirects its streams, adjusts the inherited environment, optionally changes user
 * and executes the program. The parent waits without a time limit and then reads both temporary
 * files through read_all.
 */
#include "support/process.hpp"

#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace velmor::testing {
namespace {

std::string read_all(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
    // Output goes to temporary files, so a chatty child never blocks on a pipe.
    char out_name[] = "/tmp/velmor-out-XXXXXX";
    char err_name[] = "/tmp/velmor-err-XXXXXX";
    const int out_fd = ::mkstemp(out_name);
    const int err_fd = ::mkstemp(err_name);
    if (out_fd < 0 || err_fd < 0) throw std::runtime_error("mkstemp failed");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out_fd, 1);
        ::dup2(err_fd, 2);
        const int null_fd = ::open("/dev/null", O_RDONLY);
        ::dup2(null_fd, 0);
        // Names are removed before entries are added, so a name in both lists ends up set.
        for (const auto& name : options.env_unset) ::unsetenv(name.c_str());
        // putenv keeps the pointer rather than a copy; the strings in `options` stay alive until
        // execv.
        for (const auto& entry : options.env_set) ::putenv(const_cast<char*>(entry.c_str()));
        if (options.uid) {
            // The user id goes last, since giving up root first would take away the right to
            // change the groups. A failure shows up as exit status 126, and a failed execv as 127.
            if (::setgroups(0, nullptr) != 0 || ::setresgid(*options.uid, *options.uid, *options.uid) != 0 ||
                ::setresuid(*options.uid, *options.uid, *options.uid) != 0) {
                ::_exit(126);
            }
        }
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ProcessResult result;
    // An exit with 3 gives 3, while death by a signal gives -1.
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ::lseek(out_fd, 0, SEEK_SET);
    ::lseek(err_fd, 0, SEEK_SET);
    // Parent and child share one file offset, which the child's output left at the end; without
    // the rewind nothing would be read.
    result.out = read_all(out_fd);
    result.err = read_all(err_fd);
    ::close(out_fd);
    ::close(err_fd);
    ::unlink(out_name);
    ::unlink(err_name);
    return result;
}

std::string program_path(const std::string& name) { return std::string(VELMOR_BINARY_DIR) + "/" + name; }

}  // namespace velmor::testing
