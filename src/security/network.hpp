// src/security/network.hpp: the lower half of the network view. Which
// processes hold which sockets (read from the kernel's socket tables), and who
// each process is: its program, its parent and user, the service or autostart
// entry that starts it, and who stands behind its program (through a cache
// that lives as long as the application).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.hpp"
#include "security/program_trust.hpp"

namespace velmor::platform {
class ProcInfo;
}

namespace velmor::security {

struct StartupContext;

enum class NetworkProtocol { tcp, udp, quic };

struct EndpointAddress {
    enum class Kind { ipv4, ipv6, any };
    Kind kind = Kind::any;
    std::array<std::uint8_t, 16> bytes{};  // ipv4: the first four, in network order

    bool operator==(const EndpointAddress&) const = default;
};

struct SocketEndpoint {
    EndpointAddress address;
    std::optional<std::uint16_t> port;

    bool operator==(const SocketEndpoint&) const = default;
};

struct NetworkConnection {
    NetworkProtocol protocol = NetworkProtocol::tcp;
    SocketEndpoint local;
    SocketEndpoint remote;
    std::string state;  // "Established", "Listen" ...; empty for UDP
    std::uint64_t bytes_in = 0;
    std::uint64_t bytes_out = 0;

    bool operator==(const NetworkConnection&) const = default;
};

struct NetworkProcess {
    std::string name;  // the comm of the process
    std::int32_t pid = 0;
    std::uint64_t bytes_in = 0;  // the sums of its sockets' counters
    std::uint64_t bytes_out = 0;
    std::vector<NetworkConnection> connections;

    bool operator==(const NetworkProcess&) const = default;
};

// The service unit or autostart entry that starts a program.
struct LaunchOwner {
    std::string label;
    std::string plist;  // the unit file or the autostart entry
    std::string category_label;
    bool can_disable = false;
    std::optional<std::string> why_not;  // absent exactly when can_disable

    bool operator==(const LaunchOwner&) const = default;
};

struct ProcessIdentity {
    NetworkProcess process;
    std::optional<std::string> path;
    std::optional<LaunchOwner> started_by;
    std::optional<std::uint32_t> parent_pid;  // both or neither
    std::optional<std::uint32_t> user_id;
};

struct SignatureAnswer {
    SignatureTrust trust = SignatureTrust::Missing;
    std::optional<std::string> authority;

    bool operator==(const SignatureAnswer&) const = default;
};

class ProcessIdentitySource {
public:
    virtual ~ProcessIdentitySource() = default;
    [[nodiscard]] virtual std::optional<std::string> executable_path_of(std::int32_t pid) const = 0;
    // (parent pid, user id)
    [[nodiscard]] virtual std::optional<std::pair<std::uint32_t, std::uint32_t>> parent_and_user_of(
        std::int32_t pid) const = 0;
    [[nodiscard]] virtual SignatureAnswer cached_code_signature(const std::string& path) const = 0;
    [[nodiscard]] virtual std::optional<LaunchOwner> launch_owner_by_pid(std::int32_t pid) const = 0;
    [[nodiscard]] virtual std::optional<LaunchOwner> launch_owner_by_program(const std::string& path) const = 0;
    [[nodiscard]] virtual std::uint32_t current_user_id() const = 0;
    [[nodiscard]] virtual std::int32_t own_process_id() const = 0;
    // The service manager (systemd, the system's or a user's) stands where
    // launchd stood: its children count as started by the system.
    [[nodiscard]] virtual bool is_service_manager(std::uint32_t pid) const = 0;
};

// Who stands behind each program file, kept by path and trusted while the
// file's modification time (seconds and nanoseconds) stays the same.
class SignatureCache {
public:
    using Check = std::function<SignatureAnswer(const std::string& path)>;
    // `check` runs with the cache unlocked: two threads that miss on one path
    // may both run it, and the later answer stays.
    [[nodiscard]] SignatureAnswer lookup(const std::string& path, const Check& check);
    // The answers for many paths in one call, in the order of `paths`.
    using Checks = std::function<std::vector<SignatureAnswer>(std::span<const std::string> paths)>;
    // Gives every path the answer lookup() would, asking `checks` once for all
    // the paths without a current answer (where a check per path would start
    // the package tools once per path).
    void fill(std::span<const std::string> paths, const Checks& checks);

private:
    struct Entry {
        std::optional<std::pair<std::int64_t, std::int64_t>> modified;
        SignatureAnswer answer;
    };
    std::mutex mutex_;
    std::map<std::string, Entry> entries_;
};

// The one cache of the network view, created on first use, never pruned.
[[nodiscard]] SignatureCache& network_signature_cache();

// The unit that runs a process, from its cgroup file (cgroups(7)): the deepest
// ".service" of the unified hierarchy's path ("name=systemd" on a legacy
// one), unless a ".scope" follows it or it is the user manager itself.
struct CgroupUnit {
    std::string name;
    bool user = false;          // below user@<uid>.service
    std::optional<std::uint32_t> uid;  // of that user manager

    bool operator==(const CgroupUnit&) const = default;
};
[[nodiscard]] std::optional<CgroupUnit> unit_of_cgroup(std::string_view cgroup);

// The implementation over /proc and the startup inventory's locations. Built
// once per snapshot, read-only afterwards.
class SystemProcessSource final : public ProcessIdentitySource {
public:
    SystemProcessSource(const platform::ProcInfo& proc, SignatureCache& cache, SignatureCache::Check check,
                        std::map<std::int32_t, LaunchOwner> owners_by_pid,
                        std::map<std::string, LaunchOwner> owners_by_program);

    std::optional<std::string> executable_path_of(std::int32_t pid) const override;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> parent_and_user_of(std::int32_t pid) const override;
    SignatureAnswer cached_code_signature(const std::string& path) const override;
    std::optional<LaunchOwner> launch_owner_by_pid(std::int32_t pid) const override;
    std::optional<LaunchOwner> launch_owner_by_program(const std::string& path) const override;
    std::uint32_t current_user_id() const override { return user_id_; }
    std::int32_t own_process_id() const override;
    bool is_service_manager(std::uint32_t pid) const override;

private:
    const platform::ProcInfo& proc_;
    SignatureCache& cache_;
    SignatureCache::Check check_;
    std::map<std::int32_t, LaunchOwner> owners_by_pid_;
    std::map<std::string, LaunchOwner> owners_by_program_;
    std::uint32_t user_id_;
};

// The answer of the package check for one program file.
[[nodiscard]] SignatureCache::Check package_signature_check(ProgramTrust& trust, std::string system_vendor);
// ... and for many, with one batch of package-tool runs.
[[nodiscard]] SignatureCache::Checks package_signature_checks(ProgramTrust& trust, std::string system_vendor);

// Never fails: what cannot be read gives no owner. Given the sample, only its
// processes and their ancestors are looked up by unit (the others cannot
// reach the view); otherwise every process is.
[[nodiscard]] SystemProcessSource build_system_process_source(const platform::ProcInfo& proc,
                                                              const StartupContext& context, SignatureCache& cache,
                                                              SignatureCache::Check check,
                                                              const std::vector<NetworkProcess>* sample = nullptr);

// Every socket of the four tables once, under the lowest pid that holds it;
// processes by pid, sockets in table order (tcp, tcp6, udp, udp6).
[[nodiscard]] error::Result<std::vector<NetworkProcess>> read_network_processes(const platform::ProcInfo& proc);

[[nodiscard]] bool is_network_listener(const NetworkConnection& connection) noexcept;
[[nodiscard]] bool is_active_connection(const NetworkConnection& connection) noexcept;

// Absent: the process is left out of the view.
[[nodiscard]] std::optional<ProcessIdentity> identify_network_process(const NetworkProcess& process,
                                                                      const ProcessIdentitySource& source);

}  // namespace velmor::security
