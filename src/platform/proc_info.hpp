// src/platform/proc_info.hpp: what the kernel says about running processes
// and their sockets, read from /proc (proc(5)) and, for the byte counters of
// TCP sockets, from sock_diag (sock_diag(7)). Every read stands alone: a
// process that exits in between only makes its own answers absent.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"

namespace velmor::platform {

struct ParentAndUser {
    std::uint32_t parent_pid = 0;
    std::uint32_t user_id = 0;  // the effective id

    bool operator==(const ParentAndUser&) const = default;
};

// What a TCP socket has moved so far: tcp_info's bytes received, and its
// bytes acked without the SYN (the smaller of bytes acked and bytes sent).
struct SocketTraffic {
    std::uint64_t bytes_in = 0;
    std::uint64_t bytes_out = 0;
};

class ProcInfo {
public:
    virtual ~ProcInfo() = default;

    // The numeric entries of /proc, ascending.
    [[nodiscard]] virtual std::vector<std::int32_t> process_ids() const = 0;
    // The inodes of the "socket:[N]" links among the process's descriptors, in
    // descriptor order; empty when its fd folder cannot be read.
    [[nodiscard]] virtual std::vector<std::uint64_t> socket_inodes(std::int32_t pid) const = 0;
    // The exe link as the kernel gives it (a replaced program keeps its
    // " (deleted)"); for a Flatpak process, the host path of its /app file.
    [[nodiscard]] virtual std::optional<std::string> executable_path(std::int32_t pid) const = 0;
    // The comm file without its line feed.
    [[nodiscard]] virtual std::optional<std::string> command_name(std::int32_t pid) const = 0;
    // The parent of stat and the effective uid of status; both or neither.
    [[nodiscard]] virtual std::optional<ParentAndUser> parent_and_user(std::int32_t pid) const = 0;
    // The whole cgroup file.
    [[nodiscard]] virtual std::optional<std::string> cgroup(std::int32_t pid) const = 0;
    // The whole text of /proc/net/<name> ("tcp", "tcp6", "udp", "udp6"). A
    // table that cannot be opened is the I/O error with its path; one that
    // fails after it was opened is Internal.
    [[nodiscard]] virtual error::Result<std::string> net_table(std::string_view name) const = 0;
    // Counters of every TCP socket the kernel lists, by inode; empty when
    // sock_diag cannot be asked.
    [[nodiscard]] virtual std::map<std::uint64_t, SocketTraffic> tcp_traffic() const = 0;
};

// The process information of this machine. `proc_root` is a test seam: a
// fixture tree laid out like /proc; below any root but "/proc" the TCP
// counters are not asked for and are all absent.
[[nodiscard]] std::unique_ptr<ProcInfo> new_proc_info(std::string proc_root = "/proc");

// The path a Flatpak's exe link names on the host, from the app-path of its
// .flatpak-info (flatpak-metadata(5)); nullopt for a path outside /app/.
[[nodiscard]] std::optional<std::string> flatpak_host_path(std::string_view exe, std::string_view flatpak_info);

}  // namespace velmor::platform
