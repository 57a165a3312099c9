/*
 * Answers questions about processes and their sockets from a proc tree whose root is given at
 * construction, and takes TCP byte counts from the kernel over netlink. Whole files pass through
 * one capped reader, and small parsers then cut single fields out of that text as views, so the
 * text has to outlive the parse. Socket inodes join the two sources: the numbers found behind a
 * process's descriptors are the keys of the traffic map. Nothing is cached between calls, and a
 * process that exits midway yields an empty list or nullopt.
 */
#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <charconv>
#include <cstring>

#include "platform/proc_info.hpp"
#include "support/unique_fd.hpp"

namespace velmor::platform {
namespace {

// The files read here are small; a larger one is not what it claims to be.
constexpr std::size_t kMaxProcFileBytes = 1 << 20;
// /proc/net tables grow with the number of sockets: 150 bytes a line.
constexpr std::size_t kMaxNetTableBytes = std::size_t{1} << 30;

// `opened` separates a failed open from a failure while reading, which net_table reports
// differently. `error` is an errno value, EFBIG when the cap was hit.
struct ReadFailure {
    bool opened = false;
    int error = 0;
};

// /proc files report no size, so they are read until the end.
tl::expected<std::string, ReadFailure> read_whole(const std::string& path, std::size_t cap) {
    const support::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return tl::unexpected(ReadFailure{false, errno});
    std::string text;
    std::array<char, 65536> buffer{};
    for (;;) {
        const ssize_t count = ::read(fd.get(), buffer.data(), buffer.size());
        // A signal interrupted the read before any data arrived; nothing is lost by asking again.
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return tl::unexpected(ReadFailure{true, errno});
        if (count == 0) return text;
        // Checked before appending, so `text` never grows past `cap`. A file of exactly `cap`
        // bytes still passes; one more byte fails with EFBIG.
        if (text.size() + static_cast<std::size_t>(count) > cap) return tl::unexpected(ReadFailure{true, EFBIG});
        text.append(buffer.data(), static_cast<std::size_t>(count));
    }
}

// Drops the reason for a failure: callers see a missing, unreadable or oversized file alike as
// nullopt.
std::optional<std::string> read_small(const std::string& path) {
    auto text = read_whole(path, kMaxProcFileBytes);
    if (!text) return std::nullopt;
    return std::move(*text);
}

std::optional<std::string> read_link(const std::string& path) {
    std::array<char, 4097> buffer{};
    const ssize_t count = ::readlink(path.c_str(), buffer.data(), buffer.size());
    // readlink cuts a long target short without an error and adds no terminator. A completely
    // filled buffer may therefore be a cut one and is rejected, which leaves 4096 bytes as the
    // longest accepted target.
    if (count <= 0 || static_cast<std::size_t>(count) >= buffer.size()) return std::nullopt;
    return std::string(buffer.data(), static_cast<std::size_t>(count));
}

// The whole text must be the number: "12a", " 12", "+5", an empty text and a value too large for
// Number all give nullopt. This strictness lets the directory scans below use it as their filter
// for numeric names.
template <class Number>
std::optional<Number> parse_decimal(std::string_view text) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// The fields of stat after the command name, which may hold spaces and ")".
std::optional<std::uint32_t> parent_from_stat(std::string_view stat) {
    // The last ")" ends the name even if the name contains one: "42 (a) b) S 7 1" leaves " S 7 1",
    // from which the loop takes "S" and then "7".
    const std::size_t close = stat.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = stat.substr(close + 1);
    // " S ppid ...": the state, then the parent.
    std::array<std::string_view, 2> fields{};
    std::size_t found = 0;
    std::size_t index = 0;
    while (found < fields.size() && index < rest.size()) {
        index = rest.find_first_not_of(' ', index);
        if (index == std::string_view::npos) break;
        // min turns npos into the end of the text, so a last field with no space after it is still
        // taken whole.
        const std::size_t end = std::min(rest.find(' ', index), rest.size());
        fields.at(found++) = rest.substr(index, end - index);
        index = end;
    }
    if (found < fields.size()) return std::nullopt;
    return parse_decimal<std::uint32_t>(fields[1]);
}

// "Uid:\treal\teffective\tsaved\tfs" of status.
std::optional<std::uint32_t> effective_uid_from_status(std::string_view status) {
    std::size_t start = 0;
    while (start < status.size()) {
        const std::size_t end = std::min(status.find('\n', start), status.size());
        std::string_view line = status.substr(start, end - start);
        // Steps over the newline. After a last line without one this lies past the end, which
        // stops the loop.
        start = end + 1;
        if (!line.starts_with("Uid:")) continue;
        line.remove_prefix(4);
        std::size_t field = 0;
        std::size_t index = 0;
        while (index < line.size()) {
            index = line.find_first_not_of(" \t", index);
            if (index == std::string_view::npos) break;
            const std::size_t stop = std::min(line.find_first_of(" \t", index), line.size());
            // Field 0 is the real uid and field 1 the effective one: "Uid:\t1000\t0\t0\t0" gives
            // 0.
            if (field++ == 1) return parse_decimal<std::uint32_t>(line.substr(index, stop - index));
            index = stop;
        }
        // The first "Uid:" line decides; with fewer than two fields there is no answer and later
        // lines are not tried.
        return std::nullopt;
    }
    return std::nullopt;
}

// One sock_diag dump of the TCP sockets of `family` with their tcp_info.
void dump_tcp_traffic(int family, std::map<std::uint64_t, SocketTraffic>& out) {
    const support::UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    // Best effort: each failure in this function just returns, and entries already put in `out`
    // stay there.
    if (!fd) return;
    // Netlink expects the request body right behind its header, so both sit in one struct and go
    // out in a single send.
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof(message);
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.request.sdiag_family = static_cast<std::uint8_t>(family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    // One bit per TCP state; with all of them set, no socket is left out for its state.
    message.request.idiag_states = ~0U;
    // Extension n is asked for with bit n - 1. Without this bit the kernel need not attach the
    // tcp_info read below.
    message.request.idiag_ext = 1U << (INET_DIAG_INFO - 1);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd.get(), &message, sizeof(message), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) < 0) {
        return;
    }
    alignas(nlmsghdr) std::array<char, 65536> buffer{};
    // A dump can span several datagrams, each holding several messages, so reading goes on until a
    // DONE or ERROR message or a failed receive.
    for (;;) {
        const ssize_t received = ::recv(fd.get(), buffer.data(), buffer.size(), 0);
        if (received < 0 && errno == EINTR) continue;
        if (received <= 0) return;
        int remaining = static_cast<int>(received);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, remaining);
             header = NLMSG_NEXT(header, remaining)) {
            if (header->nlmsg_type == NLMSG_DONE || header->nlmsg_type == NLMSG_ERROR) return;
            const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
            // What remains of the message after the netlink header and the fixed inet_diag_msg is
            // the attribute list. With a 72-byte inet_diag_msg, a 300-byte message leaves 300 - 88
            // = 212 bytes.
            int attributes_length = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof(*socket)));
            for (auto* attribute = reinterpret_cast<rtattr*>(const_cast<inet_diag_msg*>(socket + 1));
                 RTA_OK(attribute, attributes_length); attribute = RTA_NEXT(attribute, attributes_length)) {
                if (attribute->rta_type != INET_DIAG_INFO) continue;
                // Older kernels send a shorter tcp_info: the missing fields read as 0.
                tcp_info info{};
                std::memcpy(&info, RTA_DATA(attribute), std::min<std::size_t>(RTA_PAYLOAD(attribute), sizeof(info)));
                // bytes_acked counts sequence numbers, so a connection we opened
                // carries one more for its SYN; bytes_sent counts data only, but
                // retransmitted data twice. The smaller is the data the peer took.
                std::uint64_t sent = info.tcpi_bytes_acked;
                // Only compare when the kernel really sent the field; otherwise its zero would win
                // the min and wipe out the count. With 1001 acked and 1000 sent the result is
                // 1000; without bytes_sent it stays 1001.
                if (RTA_PAYLOAD(attribute) >= offsetof(tcp_info, tcpi_bytes_sent) + sizeof(info.tcpi_bytes_sent)) {
                    sent = std::min<std::uint64_t>(sent, info.tcpi_bytes_sent);
                }
                // Both address families fill the same map, and a later report for an inode
                // replaces the earlier one.
                out[socket->idiag_inode] = SocketTraffic{info.tcpi_bytes_received, sent};
            }
        }
    }
}

class LinuxProcInfo final : public ProcInfo {
public:
    // Trailing slashes go because tcp_traffic compares the root with "/proc" exactly, so "/proc/"
    // must become "/proc". A lone "/" is kept.
    explicit LinuxProcInfo(std::string root) : root_(std::move(root)) {
        while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
    }

    std::vector<std::int32_t> process_ids() const override {
        std::vector<std::int32_t> pids;
        DIR* folder = ::opendir(root_.c_str());
        if (folder == nullptr) return pids;
        while (const dirent* entry = ::readdir(folder)) {
            // Process folders have purely numeric names; entries such as "self" or "net" fail the
            // parse and are skipped.
            if (const auto pid = parse_decimal<std::int32_t>(entry->d_name); pid && *pid > 0) pids.push_back(*pid);
        }
        ::closedir(folder);
        // readdir promises no order, so sorting gives callers a stable one.
        std::ranges::sort(pids);
        return pids;
    }

    std::vector<std::uint64_t> socket_inodes(std::int32_t pid) const override {
        std::vector<std::pair<int, std::uint64_t>> sockets;
        DIR* folder = ::opendir(of(pid, "fd").c_str());
        // A process that has gone and one whose descriptors we may not list both look like a
        // process without sockets.
        if (folder == nullptr) return {};
        // Each link read relative to the open folder: no path walk per descriptor.
        const int folder_fd = ::dirfd(folder);
        std::array<char, 64> target{};  // "socket:[" and 20 digits fit; longer is no socket
        while (const dirent* entry = ::readdir(folder)) {
            const auto descriptor = parse_decimal<int>(entry->d_name);
            // Also skips "." and "..".
            if (!descriptor) continue;
            const ssize_t count = ::readlinkat(folder_fd, entry->d_name, target.data(), target.size());
            if (count <= 0 || static_cast<std::size_t>(count) >= target.size()) continue;
            const std::string_view link(target.data(), static_cast<std::size_t>(count));
            if (!link.starts_with("socket:[") || !link.ends_with("]")) continue;
            // The prefix takes 8 characters and the closing bracket 1: "socket:[12345]" has 14, so
            // 14 - 9 = 5 digits are parsed.
            if (const auto inode = parse_decimal<std::uint64_t>(link.substr(8, link.size() - 9))) {
                sockets.emplace_back(*descriptor, *inode);
            }
        }
        ::closedir(folder);
        // Pairs sort by descriptor first, as numbers, so 9 comes before 10. The inodes returned
        // follow that order, and a socket held by two descriptors appears twice.
        std::ranges::sort(sockets);
        std::vector<std::uint64_t> inodes;
        for (const auto& [descriptor, inode] : sockets) inodes.push_back(inode);
        return inodes;
    }

    std::optional<std::string> executable_path(std::int32_t pid) const override {
        auto path = read_link(of(pid, "exe"));
        if (!path) return std::nullopt;
        if (path->starts_with("/app/") || path->starts_with("/usr/")) {
            // The link shows the path as the process sees it, so /app or /usr may belong to a
            // sandbox. Going through the process's own root finds the sandbox's description; if it
            // is absent or gives no mapping, the link's path is returned unchanged.
            if (const auto info = read_small(of(pid, "root/.flatpak-info"))) {
                if (auto host = flatpak_host_path(*path, *info)) return host;
            }
        }
        return path;
    }

    std::optional<std::string> command_name(std::int32_t pid) const override {
        auto name = read_small(of(pid, "comm"));
        if (!name) return std::nullopt;
        // The kernel ends comm with one newline; just that one is removed, so other whitespace in
        // the name survives.
        if (!name->empty() && name->back() == '\n') name->pop_back();
        return name;
    }

    std::optional<ParentAndUser> parent_and_user(std::int32_t pid) const override {
        const auto stat = read_small(of(pid, "stat"));
        const auto status = read_small(of(pid, "status"));
        // The two files are read separately and the process may exit in between; a half answer is
        // not returned.
        if (!stat || !status) return std::nullopt;
        const auto parent = parent_from_stat(*stat);
        const auto user = effective_uid_from_status(*status);
        if (!parent || !user) return std::nullopt;
        return ParentAndUser{*parent, *user};
    }

    std::optional<std::string> cgroup(std::int32_t pid) const override { return read_small(of(pid, "cgroup")); }

    error::Result<std::string> net_table(std::string_view name) const override {
        const std::string path = root_ + "/net/" + std::string(name);
        auto text = read_whole(path, kMaxNetTableBytes);
        if (text) return std::move(*text);
        // Only a failed open is reported with its errno and path; a read error or a table above
        // the cap becomes a plain Internal error.
        if (!text.error().opened) return error::fail(error::app_error_from_errno_at_path(text.error().error, path));
        return error::fail(error::make_error(error::ErrorKind::Internal));
    }

    std::map<std::uint64_t, SocketTraffic> tcp_traffic() const override {
        std::map<std::uint64_t, SocketTraffic> traffic;
        // Netlink describes the running kernel, not a tree at another root, so mixing the two
        // would pair unrelated inodes. Any other root gets an empty map.
        if (root_ != "/proc") return traffic;
        // A dump request names a single address family, hence two passes.
        dump_tcp_traffic(AF_INET, traffic);
        dump_tcp_traffic(AF_INET6, traffic);
        return traffic;
    }

private:
    std::string root_;

    // With root "/proc", pid 42 and entry "fd" this gives "/proc/42/fd". The entry may itself
    // contain slashes.
    [[nodiscard]] std::string of(std::int32_t pid, std::string_view entry) const {
        return root_ + "/" + std::to_string(pid) + "/" + std::string(entry);
    }
};

}  // namespace

std::unique_ptr<ProcInfo> new_proc_info(std::string proc_root) {
    return std::make_unique<LinuxProcInfo>(std::move(proc_root));
}

// Swaps the sandbox prefix for the host folder named in the file: with "app-path=/x/files",
// "/app/bin/foo" becomes "/x/files/bin/foo".
std::optional<std::string> flatpak_host_path(std::string_view exe, std::string_view flatpak_info) {
    // Inside the sandbox /app is the application's files and /usr its runtime's.
    const bool in_app = exe.starts_with("/app/");
    if (!in_app && !exe.starts_with("/usr/")) return std::nullopt;
    const std::string_view wanted = in_app ? "app-path" : "runtime-path";
    std::string_view section;
    std::size_t start = 0;
    while (start < flatpak_info.size()) {
        const std::size_t end = std::min(flatpak_info.find('\n', start), flatpak_info.size());
        const std::string_view line = flatpak_info.substr(start, end - start);
        start = end + 1;
        if (line.starts_with("[")) {
            section = line;
            continue;
        }
        const std::size_t equals = line.find('=');
        // Keys count only inside [Instance]; the same key in another section, or before the first
        // one, is ignored.
        if (section != "[Instance]" || equals == std::string_view::npos) continue;
        std::string_view key = line.substr(0, equals);
        while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
        if (key != wanted) continue;
        std::string_view folder = line.substr(equals + 1);
        while (!folder.empty() && folder.front() == ' ') folder.remove_prefix(1);
        // An empty or relative folder ends the search at once; a later line with the same key is
        // not consulted.
        if (folder.empty() || folder.front() != '/') return std::nullopt;
        std::string host(folder);
        while (host.size() > 1 && host.back() == '/') host.pop_back();
        // The rest keeps its leading slash ("/bin/foo"), which is why the folder's trailing
        // slashes were removed first.
        host.append(exe.substr(4));  // "/app" and "/usr" are both four bytes
        return host;
    }
    return std::nullopt;
}

}  // namespace velmor::platform
