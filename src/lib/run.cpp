/*
 * Starts the process in a fixed order: process-wide settings, then logging, then the application
 * state, and last the shell, whose return value becomes the exit status. Logging comes before the
 * state so that a failed build can be logged and flushed before main_entry returns 1.
 */
#include "lib/run.hpp"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "cloud/token_store.hpp"
#include "lib/allocator.hpp"
#include "lib/hardening.hpp"
#include "logging/log.hpp"
#include "support/paths.hpp"
#include "lib/init_app_state.hpp"
#include "state/app_state.hpp"

namespace velmor::lib {
namespace {

constexpr std::string_view kTarget = "velmor_one_lib";

void prepare_process() {
    forbid_core_dumps();
    tune_memory_reuse();
    std::signal(SIGPIPE, SIG_IGN);
    // Going upwards matters: open returns the lowest free descriptor, so a closed 0 is refilled by
    // 0 itself and needs no dup2. Left closed, descriptor 2 could go to a file opened later, which
    // would then receive whatever is printed to stderr.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1) {
            const int reopened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (reopened >= 0 && reopened != fd) {
                ::dup2(reopened, fd);
                ::close(reopened);
            }
        }
    }
    ::pthread_setname_np(::pthread_self(), "main");
}

}  // namespace

void start_logging() {
    logging::init_logging(support::app_log_dir());
    for (const support::IgnoredXdgValue& ignored : support::resolve_xdg_base_dirs(support::home_dir_or_root()).ignored) {
        logging::warn("velmor_one_lib::paths", "ignored XDG base directory variable",
                      {{"variable", ignored.variable}, {"reason", ignored.reason}});
    }
}

int main_entry(int argc, char** argv, const ShellRunner& shell) {
    prepare_process();
    start_logging();
    auto state = lib::init_app_state(cloud::make_keychain_refresh_token_store());
    if (!state) {
        logging::error(kTarget, "failed to initialize velmor one",
                       {{"error", std::string(error::error_kind_name(state.error()))}});
        logging::flush();  // the reason must be on disk before the process ends
        std::fprintf(stderr, "velmor one could not start: %s\n", error::format_app_error(state.error()).c_str());
        return 1;
    }
    logging::info(kTarget, "velmor one starting", {{"version", VELMOR_VERSION}});
    // Calling an empty std::function would throw std::bad_function_call.
    if (!shell) return 0;
    return shell(std::move(*state), argc, argv);
}

}  // namespace velmor::lib
