// src/security/network_stop.hpp: asking the processes of one program of the
// network view to terminate. One SIGTERM each, never a wait or a stronger
// signal.
//
// Where the stop looks, on macOS and here:
// | macOS                                   | Linux                                          |
// |-----------------------------------------|------------------------------------------------|
// | proc_pidpath, then kill(pid, SIGTERM)   | pidfd_open pins the process, the /proc checks  |
// |                                         | run on it, then pidfd_send_signal              |
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "error/error.hpp"
#include "security/network_snapshot.hpp"
#include "support/unique_fd.hpp"

namespace velmor::security {

// The two system calls of a stop; tests hand in fakes.
class ProcessSignals {
public:
    virtual ~ProcessSignals() = default;
    // A descriptor that names this process and no later owner of its pid;
    // empty when it has already gone.
    [[nodiscard]] virtual support::UniqueFd pin(std::int32_t pid) = 0;
    // SIGTERM through the pinned descriptor; true when the kernel took it.
    [[nodiscard]] virtual bool terminate(const support::UniqueFd& pinned) = 0;
};

[[nodiscard]] ProcessSignals& system_process_signals();

// Who may be signalled: never pid 0, 1 or below, never this process, and only
// processes of this user.
struct StopLimits {
    std::int32_t own_pid = 0;
    std::uint32_t user_id = 0;
};

// Signals each listed process that still runs the recorded executable as the
// user; the count of signals the kernel accepted.
[[nodiscard]] std::uint32_t terminate_program_processes(const NetworkProgram& program, const platform::ProcInfo& proc,
                                                        ProcessSignals& signals, const StopLimits& limits);

// The program of `snapshot` whose id is byte-equal to `id`, signalled; the
// refusals of a program that is gone or may not be stopped.
[[nodiscard]] error::Result<std::uint32_t> quit_network_program(const NetworkSnapshot& snapshot, std::string_view id,
                                                                const platform::ProcInfo& proc,
                                                                ProcessSignals& signals, const StopLimits& limits);

}  // namespace velmor::security
