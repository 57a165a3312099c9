/*
 * Stops one program of a snapshot by sending SIGTERM to its processes. The program is looked up by
 * id and refused before any signal if it may not be quit; then each process is pinned, compared
 * with what the snapshot recorded, and signalled through the pinned descriptor.
 */
#include "security/network_stop.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/proc_info.hpp"

namespace velmor::security {
namespace {

class SystemProcessSignals final : public ProcessSignals {
public:
    support::UniqueFd pin(std::int32_t pid) override {
        // A failed pidfd_open returns -1, which is passed on as the descriptor.
        return support::UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0U)));
    }
    bool terminate(const support::UniqueFd& pinned) override {
        // With a null siginfo the kernel fills in the same details as for kill(). Success means
        // the signal was accepted, not that the process has ended.
        return ::syscall(SYS_pidfd_send_signal, pinned.get(), SIGTERM, nullptr, 0U) == 0;
    }
};

// Dereferences process.path unchecked, so the caller must already have skipped processes without
// one.
bool may_signal(const NetworkProgramProcess& process, const platform::ProcInfo& proc, const StopLimits& limits) {
    const auto executable = proc.executable_path(process.pid);
    if (!executable || *executable != *process.path) return false;
    const auto owner = proc.parent_and_user(process.pid);
    return owner && owner->user_id == limits.user_id;
}

}  // namespace

ProcessSignals& system_process_signals() {
    static SystemProcessSignals signals;
    return signals;
}

std::uint32_t terminate_program_processes(const NetworkProgram& program, const platform::ProcInfo& proc,
                                          ProcessSignals& signals, const StopLimits& limits) {
    std::uint32_t count = 0;
    for (const NetworkProgramProcess& process : program.processes) {
        // Without a recorded path there is nothing to compare the running executable with.
        if (!process.path || process.pid <= 1 || process.pid == limits.own_pid) continue;
        const support::UniqueFd pinned = signals.pin(process.pid);
        if (!pinned) continue;
        // Checked after pinning: if the pid has meanwhile gone to another
        // process, the signal below reaches nobody rather than that one.
        if (!may_signal(process, proc, limits)) continue;
        // Skipped or failed processes are not errors: of three, one gone and one owned by another
        // user leaves a count of 1.
        if (signals.terminate(pinned)) ++count;
    }
    return count;
}

error::Result<std::uint32_t> quit_network_program(const NetworkSnapshot& snapshot, std::string_view id,
                                                  const platform::ProcInfo& proc, ProcessSignals& signals,
                                                  const StopLimits& limits) {
    for (const NetworkProgram& program : snapshot.apps) {
        if (program.id != id) continue;
        if (!program.can_quit) {
            return error::fail(error::invalid_argument_error(
                program.why_not_quit.value_or("that program cannot be stopped from here")));
        }
        // A count of 0 is still returned as success.
        return terminate_program_processes(program, proc, signals, limits);
    }
    return error::fail(error::invalid_argument_error("that program is no longer using the network"));
}

}  // namespace velmor::security
