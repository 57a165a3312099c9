// A small tree laid out like /proc, for platform::new_proc_info(root): each
// process gets the files the reader looks at (comm, stat, status, cgroup, the
// exe link and "socket:[N]" links in fd/), and net/ holds the socket tables.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_home.hpp"

namespace velmor::testing {

struct FakeProcess {
    std::int32_t pid = 0;
    std::string comm;
    std::optional<std::string> exe;  // the link's target; none: no link
    std::uint32_t parent_pid = 1;
    std::uint32_t user_id = 1000;
    std::string cgroup = "0::/\n";
    std::vector<std::uint64_t> sockets;  // fd 3, 4 ... in this order
};

class FakeProcTree {
public:
    explicit FakeProcTree(std::string root) : root_(std::move(root)) {
        std::filesystem::create_directories(root_ + "/net");
    }
    [[nodiscard]] const std::string& root() const { return root_; }

    void add(const FakeProcess& process) {
        const std::string folder = root_ + "/" + std::to_string(process.pid);
        std::filesystem::create_directories(folder + "/fd");
        write_file(folder + "/comm", process.comm + "\n");
        // The command name sits in parentheses and may itself hold ") ".
        write_file(folder + "/stat", std::to_string(process.pid) + " (" + process.comm + ") S " +
                                         std::to_string(process.parent_pid) + " 1 1 0 -1 4194560\n");
        const std::string uid = std::to_string(process.user_id);
        write_file(folder + "/status", "Name:\t" + process.comm + "\nUid:\t" + uid + "\t" + uid + "\t" + uid + "\t" +
                                           uid + "\nGid:\t0\t0\t0\t0\n");
        write_file(folder + "/cgroup", process.cgroup);
        if (process.exe) std::filesystem::create_symlink(*process.exe, folder + "/exe");
        int descriptor = 3;
        for (const std::uint64_t inode : process.sockets) {
            std::filesystem::create_symlink("socket:[" + std::to_string(inode) + "]",
                                            folder + "/fd/" + std::to_string(descriptor++));
        }
    }

    // The lines after the header of /proc/net/<name>.
    void set_table(const std::string& name, const std::vector<std::string>& lines) {
        std::string text = name.starts_with("tcp")
                               ? "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
                                 "timeout inode\n"
                               : "   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
                                 "timeout inode ref pointer drops\n";
        for (const std::string& line : lines) text += line + "\n";
        write_file(root_ + "/net/" + name, text);
    }

private:
    std::string root_;
};

// One line of a socket table as the kernel writes it (proc_net_tcp(5)).
inline std::string table_line(int slot, const std::string& local, const std::string& remote, const std::string& state,
                              std::uint64_t inode) {
    return "   " + std::to_string(slot) + ": " + local + " " + remote + " " + state +
           " 00000000:00000000 00:00000000 00000000  1000        0 " + std::to_string(inode) +
           " 1 0000000000000000 100 0 0 10 0";
}

}  // namespace velmor::testing
