/*
 * Joins the kernel's socket tables to the processes that hold the sockets, then names who started
 * each process. read_network_processes takes a sample: sockets, TCP counters and descriptors meet
 * by inode. build_system_process_source gathers launch owners by pid and by program, and accepts
 * that sample to limit which units it reads, so the sample comes first. identify_network_process
 * then asks the resulting source about one process and its ancestors. SignatureCache stands beside
 * this path: it keeps an answer per path and modification time, and its mutex is free while a
 * check runs.
 */
#include "security/network.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>

#include "filesystem/read_only_file.hpp"
#include "platform/proc_info.hpp"
#include "security/startup.hpp"

// Where each fact of the network view comes from.
//
// | macOS                                     | Linux                                                            |
// |-------------------------------------------|------------------------------------------------------------------|
// | nettop -L 1 -n -x -J state,bytes_in,...   | /proc/net/tcp, tcp6, udp, udp6 joined to processes through the   |
// |                                           | "socket:[inode]" links of /proc/<pid>/fd                         |
// | nettop's byte columns                     | TCP: sock_diag's tcp_info (bytes received, bytes acked) by       |
// |                                           | inode; UDP 0; a process carries the sum of its sockets            |
// | proc_pidpath                              | the /proc/<pid>/exe link as the kernel gives it; a Flatpak's path |
// |                                           | below the app-path of /proc/<pid>/root/.flatpak-info             |
// | proc_pidinfo (ppid, uid)                  | /proc/<pid>/stat after the last ")"; effective "Uid:" of status  |
// | launchd index of 3 folders                | the startup inventory's agent and daemon locations (autostart    |
// |                                           | entries, units), keyed by canonical program                      |
// | launchctl list (pid -> label)             | /proc/<pid>/cgroup: the unit of the "0::" line (else             |
// |                                           | "name=systemd:"); a generated unit's SourcePath= names its entry |
// | parent is launchd or the kernel           | parent pid 0 or 1, or a parent running /usr/lib/systemd/systemd  |
// | codesign behind the signature cache       | the package check (program_trust.hpp)                            |
// | ".app" bundles, "/AppTranslocation/"      | none: programs are keyed by executable path                      |
// | quic sockets                              | none (QUIC runs over UDP in user space)                          |

namespace velmor::security {
namespace {

// The service manager's program, for the system and for each user (systemd(1)).
constexpr std::string_view kServiceManager = "/usr/lib/systemd/systemd";
// The process itself and up to seven ancestors are asked for an owner.
constexpr int kOwnerWalkLimit = 8;

// One row per table: `name` is what ProcInfo is asked for, and `ipv6` makes parse_table_endpoint
// expect 32 hex digits of address instead of 8.
struct SocketTable {
    std::string_view name;
    NetworkProtocol protocol;
    bool ipv6;
    bool required;  // the IPv6 tables are missing on a kernel without IPv6
};
// Read in this order, and the first error ends the reading. If an inode turns up twice,
// read_network_processes keeps the row that was read first.
constexpr std::array<SocketTable, 4> kSocketTables{{
    {"tcp", NetworkProtocol::tcp, false, true},
    {"tcp6", NetworkProtocol::tcp, true, false},
    {"udp", NetworkProtocol::udp, false, true},
    {"udp6", NetworkProtocol::udp, true, false},
}};

// The TCP states by their number in the tables (include/net/tcp_states.h).
constexpr std::array<std::string_view, 13> kTcpStates{"",         "Established", "SynSent",  "SynReceived", "FinWait1",
                                                      "FinWait2", "TimeWait",    "Closed",   "CloseWait",   "LastAck",
                                                      "Listen",   "Closing",     "SynReceived"};

constexpr std::string_view kNoReport = "The system did not report network activity this time. Try refreshing.";

// Stands for two cases in read_socket_table: a read that ended in an Internal error, and a text
// without the expected header line. Other errors keep their own wording.
error::AppError no_report() { return error::invalid_argument_error(std::string(kNoReport)); }

// The whole text has to be hex digits: "0277" gives 631, while "", "0x27" and "12G" give nothing,
// the last because from_chars stops before the end. More than 32 bits is an error too, not a
// truncated value.
std::optional<std::uint32_t> parse_hex32(std::string_view text) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Looks at the whole array whatever the kind, so an IPv4 address is zero only if the bytes behind
// its four are zero as well. parse_table_endpoint clears them when it unwraps a mapped address.
bool is_zero(const EndpointAddress& address) {
    return std::all_of(address.bytes.begin(), address.bytes.end(), [](std::uint8_t byte) { return byte == 0; });
}

// "0100007F:0277": the address as the kernel holds it, 32 bits at a time in
// this machine's byte order, then the port.
std::optional<SocketEndpoint> parse_table_endpoint(std::string_view text, bool ipv6) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view hex = text.substr(0, colon);
    // The exact length guarantees full words of eight digits and bounds the copy below to 4 or 16
    // bytes.
    if (hex.size() != (ipv6 ? 32U : 8U)) return std::nullopt;
    SocketEndpoint endpoint;
    endpoint.address.kind = ipv6 ? EndpointAddress::Kind::ipv6 : EndpointAddress::Kind::ipv4;
    for (std::size_t word = 0; word < hex.size() / 8; ++word) {
        const auto value = parse_hex32(hex.substr(word * 8, 8));
        if (!value) return std::nullopt;
        // Copying the number's memory undoes the kernel's printing: on a little-endian machine
        // "0100007F" is the value 0x0100007F, stored as 7F 00 00 01, which is 127.0.0.1. Swapping
        // bytes here would turn the address round.
        std::memcpy(endpoint.address.bytes.data() + word * 4, &*value, 4);
    }
    const auto port = parse_hex32(text.substr(colon + 1));
    // parse_hex32 would also take shorter or zero-padded text, so the four digits are demanded
    // separately.
    if (!port || *port > 0xFFFF || text.size() - colon - 1 != 4) return std::nullopt;
    // Port 0 means no port and leaves the field empty; is_network_listener relies on that.
    if (*port != 0) endpoint.port = static_cast<std::uint16_t>(*port);
    static constexpr std::array<std::uint8_t, 12> kMappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    // An IPv6 socket that talks to an IPv4 peer shows it as ::ffff:a.b.c.d. It is turned into
    // plain IPv4, so the same peer looks alike in both tables.
    if (ipv6 && std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), endpoint.address.bytes.begin())) {
        endpoint.address.kind = EndpointAddress::Kind::ipv4;
        // The four address bytes move to the front before the rest is cleared; the other order
        // would erase them first.
        std::copy_n(endpoint.address.bytes.begin() + 12, 4, endpoint.address.bytes.begin());
        std::fill(endpoint.address.bytes.begin() + 4, endpoint.address.bytes.end(), 0);
    }
    return endpoint;
}

// The first `fields.size()` fields of a line separated by blanks and tabs;
// the count found. A byte at a time: the tables hold a line per socket.
template <std::size_t N>
std::size_t split_fields(std::string_view line, std::array<std::string_view, N>& fields) {
    // The fields are views into `line` and stay valid only as long as the table's text does. A
    // result below N means the line ran out, and the remaining fields are untouched.
    std::size_t found = 0;
    std::size_t index = 0;
    const auto blank = [&](std::size_t at) { return line[at] == ' ' || line[at] == '\t'; };
    while (found < N) {
        while (index < line.size() && blank(index)) ++index;
        if (index == line.size()) break;
        const std::size_t start = index;
        while (index < line.size() && !blank(index)) ++index;
        fields[found++] = line.substr(start, index - start);
    }
    return found;
}

// The inode is what joins a connection to a process. A row with inode 0, as the kernel prints for
// sockets in TIME_WAIT, belongs to no descriptor, and read_socket_table drops it.
struct TableSocket {
    std::uint64_t inode = 0;
    NetworkConnection connection;
};

// One line of a table (proc_net_tcp(5)): "sl local remote st ... uid timeout inode ...".
std::optional<TableSocket> parse_table_line(std::string_view line, const SocketTable& table) {
    std::array<std::string_view, 10> fields{};
    // The inode is the tenth field, index 9, because the pairs written with a colon, such as the
    // two queue sizes, count as one field each.
    if (split_fields(line, fields) < fields.size() || !fields[0].ends_with(':')) return std::nullopt;
    auto local = parse_table_endpoint(fields[1], table.ipv6);
    auto remote = parse_table_endpoint(fields[2], table.ipv6);
    const auto state = parse_hex32(fields[3]);
    std::uint64_t inode = 0;
    // Decimal, unlike the addresses, ports and state before it. The end is compared below so that
    // a number followed by other characters rejects the line.
    const auto [end, error] = std::from_chars(fields[9].data(), fields[9].data() + fields[9].size(), inode);
    if (!local || !remote || !state || error != std::errc() || end != fields[9].data() + fields[9].size()) {
        return std::nullopt;
    }
    // An unspecified local address listens on every address; an all-zero
    // remote is no peer at all.
    if (is_zero(local->address)) local->address = EndpointAddress{};
    if (is_zero(remote->address)) *remote = SocketEndpoint{};
    TableSocket socket{inode, {table.protocol, *local, *remote, {}, 0, 0}};
    // State "0A" is 10 and becomes "Listen". UDP rows carry a number as well, but it is not a TCP
    // state, so their text stays empty, as it does for a number beyond the list.
    if (table.protocol == NetworkProtocol::tcp && *state < kTcpStates.size()) {
        socket.connection.state = std::string(kTcpStates.at(*state));
    }
    return socket;
}

// Appends the table's sockets to `out`. An error can leave rows of earlier tables there, so the
// caller has to discard `out` when this fails.
error::Result<void> read_socket_table(const platform::ProcInfo& proc, const SocketTable& table,
                                      std::vector<TableSocket>& out) {
    auto text = proc.net_table(table.name);
    if (!text) {
        const bool absent = text.error().kind == error::ErrorKind::FileNotFound;
        // Only a missing file is excused, and only for an optional table; an IPv6 table that
        // exists but cannot be read is still an error.
        if (absent && !table.required) return {};
        if (text.error().kind == error::ErrorKind::Internal) return error::fail(no_report());
        return error::fail(std::move(text.error()));
    }
    std::string_view rest = *text;
    const std::size_t first_end = std::min(rest.find('\n'), rest.size());
    // The header proves that this is a socket table. Without the test an empty or foreign text
    // would pass for a computer with no connections.
    if (rest.substr(0, first_end).find("local_address") == std::string_view::npos) return error::fail(no_report());
    rest.remove_prefix(std::min(first_end + 1, rest.size()));
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        // A line of another shape costs only its own socket.
        if (auto socket = parse_table_line(rest.substr(0, end), table); socket && socket->inode != 0) {
            out.push_back(std::move(*socket));
        }
        // The last line may lack its newline; then end + 1 would lie past the text, and
        // remove_prefix must not go beyond the size.
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return {};
}

// Nanoseconds are kept so that two writes within one second still differ. stat follows symbolic
// links, so the time is that of the target. Any failure of stat, not just a missing file, gives
// nothing.
std::optional<std::pair<std::int64_t, std::int64_t>> modification_time(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return std::pair<std::int64_t, std::int64_t>{status.st_mtim.tv_sec, status.st_mtim.tv_nsec};
}

// Resolves symbolic links and needs the file to exist. owners_of_programs stores its keys in this
// form and launch_owner_by_program looks them up in it, so two names of one program meet. realpath
// allocates the result, which has to be freed here.
std::optional<std::string> canonical(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return std::nullopt;
    std::string text(resolved);
    std::free(resolved);
    return text;
}

// The "SourcePath=" of a unit's [Unit] section: the file a generator made it from.
std::optional<std::string> unit_source_path(const std::string& unit_file) {
    // A generator writes SourcePath= near the top of a small file.
    const auto text = filesystem::read_file_head(unit_file, 64 * 1024);
    if (!text) return std::nullopt;
    std::string_view rest = *text;
    std::string_view section;
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (line.starts_with("[")) section = line;
        // 11 is the length of "SourcePath=". The section name must match the whole line, so the
        // same key in another section is ignored, and the first match is returned.
        if (section == "[Unit]" && line.starts_with("SourcePath=")) return std::string(line.substr(11));
    }
    return std::nullopt;
}

LaunchOwner make_owner(std::string label, std::string plist, StartupCategory category, const StartupContext& context) {
    LaunchOwner owner{std::move(label), std::move(plist), std::string(category_label(category)), false, std::nullopt};
    // Asks about owner.plist because the parameter `plist` has been moved from by now.
    owner.can_disable = is_own_launch_agent(category, owner.plist, context);
    if (!owner.can_disable) {
        owner.why_not = "This one lives outside your own settings folders, so changing it needs an administrator. Use "
                        "the app that installed it, or remove it in a terminal.";
    }
    return owner;
}

// The owner of a running unit: its file, or the autostart entry it was generated from.
std::optional<LaunchOwner> unit_owner(const CgroupUnit& unit, std::uint32_t fallback_uid,
                                      const StartupContext& context) {
    const auto file = find_unit_file(unit.name, unit.user, unit.uid.value_or(fallback_uid), context);
    // A unit without a unit file found on disk gets no owner.
    if (!file) return std::nullopt;
    const StartupCategory category = unit.user ? StartupCategory::launch_agent : StartupCategory::launch_daemon;
    // For a unit generated from an autostart entry the owner points at the entry, not at the
    // generated unit file. If the entry cannot be read as a job, the unit's name serves as the
    // label.
    if (const auto source = unit_source_path(*file); source && source->ends_with(".desktop")) {
        const auto job = read_launchd_job(*source);
        return make_owner(job ? job->label : unit.name, *source, category, context);
    }
    return make_owner(unit.name, *file, category, context);
}

// The processes of a sample and the ancestors the owner walk may ask about,
// ascending: the only ones whose unit can matter to it.
std::vector<std::int32_t> sample_and_ancestors(const platform::ProcInfo& proc,
                                               const std::vector<NetworkProcess>& sample) {
    // The set gives the ascending order and also ends a walk: a pid that is already in it is not
    // asked again, so processes with a common parent share that part of the work.
    std::set<std::int32_t> pids;
    for (const NetworkProcess& process : sample) {
        std::int32_t pid = process.pid;
        for (int asked = 0; asked < kOwnerWalkLimit && pids.insert(pid).second; ++asked) {
            const auto parent = proc.parent_and_user(pid);
            // The same stops as in identify_network_process, which later looks these pids up;
            // change both together. Parents 0 and 1 are the kernel and init, and a larger value
            // than INT32_MAX could not be cast to a pid.
            if (!parent || parent->parent_pid < 2 || parent->parent_pid > static_cast<std::uint32_t>(INT32_MAX) ||
                static_cast<std::int32_t>(parent->parent_pid) == pid) {
                break;
            }
            pid = static_cast<std::int32_t>(parent->parent_pid);
        }
    }
    return {pids.begin(), pids.end()};
}

// Without a sample every process is asked, with one only its processes and the ancestors collected
// above. A process outside any unit, or whose unit has no file, is left out of the map.
std::map<std::int32_t, LaunchOwner> owners_of_running_units(const platform::ProcInfo& proc,
                                                            const StartupContext& context,
                                                            const std::vector<NetworkProcess>* sample) {
    std::map<std::int32_t, LaunchOwner> owners;
    // Keeps the failures too, as an empty optional, so a service with twenty processes has its
    // unit file searched and read once, found or not.
    std::map<std::pair<bool, std::string>, std::optional<LaunchOwner>> by_unit;
    const std::uint32_t uid = ::getuid();
    for (const std::int32_t pid : sample != nullptr ? sample_and_ancestors(proc, *sample) : proc.process_ids()) {
        const auto cgroup = proc.cgroup(pid);
        if (!cgroup) continue;
        const auto unit = unit_of_cgroup(*cgroup);
        if (!unit) continue;
        // The user flag is part of the key: a system unit and a user's unit may carry the same
        // name and come from different files.
        auto [entry, added] = by_unit.try_emplace({unit->user, unit->name});
        if (added) entry->second = unit_owner(*unit, uid, context);
        if (entry->second) owners.emplace(pid, *entry->second);
    }
    return owners;
}

// The agent and daemon locations of the startup inventory, in table order;
// the first entry that names a program keeps it.
std::map<std::string, LaunchOwner> owners_of_programs(const StartupContext& context) {
    std::map<std::string, LaunchOwner> owners;
    for (const StartupLocation& location : kStartupLocations) {
        if (location.category != StartupCategory::launch_agent && location.category != StartupCategory::launch_daemon) {
            continue;
        }
        for (const StartupCandidate& candidate : read_startup_location(location, context)) {
            if (candidate.category != location.category || candidate.program.empty()) continue;
            // A program that does not exist cannot be resolved, so its entry owns nothing.
            const auto program = canonical(candidate.program);
            if (!program || owners.contains(*program)) continue;
            owners.emplace(*program, make_owner(candidate.label, candidate.path, candidate.category, context));
        }
    }
    return owners;
}

// from_chars accepts digits followed by other text, such as "10x". unit_of_cgroup checks just its
// error code, so this test has to come first.
bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

SignatureAnswer SignatureCache::lookup(const std::string& path, const Check& check) {
    // The time is taken before the check. If the file changes while the check runs, the entry
    // carries the older time and the next lookup checks again instead of keeping a stale answer.
    const auto modified = modification_time(path);
    {
        // The lock ends with this block, so a slow check does not hold up other paths. Two threads
        // may therefore check the same path at once; the one that finishes last leaves its answer.
        const std::lock_guard lock(mutex_);
        if (const auto found = entries_.find(path); found != entries_.end() && found->second.modified == modified) {
            return found->second.answer;
        }
    }
    SignatureAnswer answer;
    // Without a file the check is not run and the default answer is stored. Its absent time
    // matches later lookups until the file appears.
    if (modification_time(path)) answer = check(path);
    const std::lock_guard lock(mutex_);
    entries_.insert_or_assign(path, Entry{modified, answer});
    return answer;
}

// Asks for all unknown or changed paths in one batch, so that later lookups find their answers.
// Entries whose time still matches are left alone.
void SignatureCache::fill(std::span<const std::string> paths, const Checks& checks) {
    using Modified = std::optional<std::pair<std::int64_t, std::int64_t>>;
    // missing and missing_modified run in parallel: index i in both, and later in `answers`, is
    // the same path. `gone` points into `paths` and is used within this call only.
    std::vector<std::string> missing;
    std::vector<Modified> missing_modified;
    std::vector<std::pair<const std::string*, Modified>> gone;
    {
        const std::lock_guard lock(mutex_);
        for (const std::string& path : paths) {
            Modified modified = modification_time(path);
            if (const auto found = entries_.find(path); found != entries_.end() && found->second.modified == modified) {
                continue;
            }
            if (!modified) {
                gone.emplace_back(&path, modified);  // no file: missing, and no tool runs
                continue;
            }
            missing.push_back(path);
            missing_modified.push_back(modified);
        }
    }
    std::vector<SignatureAnswer> answers;
    // Runs without the lock, like the single check in lookup, and is skipped when nothing is
    // missing.
    if (!missing.empty()) answers = checks(missing);
    const std::lock_guard lock(mutex_);
    for (const auto& [path, modified] : gone) entries_.insert_or_assign(*path, Entry{modified, SignatureAnswer{}});
    // Answers are matched by position. If fewer come back than were asked for, the remaining paths
    // get no new entry and the next lookup checks them.
    for (std::size_t i = 0; i < missing.size() && i < answers.size(); ++i) {
        entries_.insert_or_assign(std::move(missing[i]), Entry{missing_modified[i], std::move(answers[i])});
    }
}

// One cache for the whole process, created on the first call; C++ makes that creation thread-safe.
SignatureCache& network_signature_cache() {
    static SignatureCache cache;
    return cache;
}

// The returned check holds a reference to `trust`, which must outlive it and whatever stores it;
// the vendor is kept as its own copy.
SignatureCache::Check package_signature_check(ProgramTrust& trust, std::string system_vendor) {
    return [&trust, vendor = std::move(system_vendor)](const std::string& path) {
        CodeSignatureCheck check = trust.verify_code_signature(path);
        // Braces evaluate from left to right, so the check is classified while its authority is
        // still there, and only then is the authority moved out. A constructor call with
        // parentheses would not promise that order.
        return SignatureAnswer{classify_signature_trust(check, vendor), std::move(check.authority)};
    };
}

// The batch form of the check above, with the same need for `trust` to stay alive. Answers keep
// the order of the checks, as SignatureCache::fill matches them by position.
SignatureCache::Checks package_signature_checks(ProgramTrust& trust, std::string system_vendor) {
    return [&trust, vendor = std::move(system_vendor)](std::span<const std::string> paths) {
        std::vector<CodeSignatureCheck> checks = trust.verify_code_signatures(paths);
        std::vector<SignatureAnswer> answers;
        answers.reserve(checks.size());
        for (CodeSignatureCheck& check : checks) {
            answers.push_back({classify_signature_trust(check, vendor), std::move(check.authority)});
        }
        return answers;
    };
}

std::optional<CgroupUnit> unit_of_cgroup(std::string_view cgroup) {
    std::optional<std::string_view> path;
    std::optional<std::string_view> legacy;
    std::size_t start = 0;
    while (start < cgroup.size()) {
        const std::size_t end = std::min(cgroup.find('\n', start), cgroup.size());
        const std::string_view line = cgroup.substr(start, end - start);
        start = end + 1;
        if (line.starts_with("0::")) path = line.substr(3);
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && line.substr(colon + 1).starts_with("name=systemd:")) {
            // Skips the colon after the hierarchy number and the 13 characters of "name=systemd:".
            legacy = line.substr(colon + 1 + 13);
        }
    }
    // When systemd still manages the older hierarchy, the unified line may say just "/", which
    // names no unit. If there is no older line either, the result is no unit.
    if (!path || *path == "/") path = legacy;
    if (!path) return std::nullopt;
    std::vector<std::string_view> components;
    std::size_t index = 0;
    while (index <= path->size()) {
        const std::size_t end = std::min(path->find('/', index), path->size());
        // Empty parts, from the leading slash or a doubled one, are passed over.
        if (end > index) components.push_back(path->substr(index, end - index));
        index = end + 1;
    }
    std::optional<CgroupUnit> found;
    std::optional<std::uint32_t> user_manager;
    for (const std::string_view component : components) {
        if (component.ends_with(".scope")) {
            found.reset();  // a terminal's or a session's process: nobody restarts it
        } else if (component.starts_with("user@") && component.ends_with(".service")) {
            const std::string_view digits = component.substr(5, component.size() - 5 - 8);
            std::uint32_t uid = 0;
            if (!all_digits(digits) || std::from_chars(digits.begin(), digits.end(), uid).ec != std::errc()) {
                // An instance name that is not a uid makes this an ordinary service, not a user's
                // manager.
                found = CgroupUnit{std::string(component), user_manager.has_value(), user_manager};
                continue;
            }
            user_manager = uid;
            // The manager itself is not reported as the owner; only a service below it is, now
            // marked as that user's.
            found.reset();
        } else if (component.ends_with(".service")) {
            found = CgroupUnit{std::string(component), user_manager.has_value(), user_manager};
        }
    }
    return found;
}

// The owner maps are a snapshot handed in ready-made, while paths and parents are asked of `proc`
// at each call. A process started after the snapshot has no owner by pid.
SystemProcessSource::SystemProcessSource(const platform::ProcInfo& proc, SignatureCache& cache,
                                         SignatureCache::Check check, std::map<std::int32_t, LaunchOwner> owners_by_pid,
                                         std::map<std::string, LaunchOwner> owners_by_program)
    : proc_(proc),
      cache_(cache),
      check_(std::move(check)),
      owners_by_pid_(std::move(owners_by_pid)),
      owners_by_program_(std::move(owners_by_program)),
      user_id_(::getuid()) {}

std::optional<std::string> SystemProcessSource::executable_path_of(std::int32_t pid) const {
    return proc_.executable_path(pid);
}

// The order of the pair matters to callers: parent pid first, user id second.
std::optional<std::pair<std::uint32_t, std::uint32_t>> SystemProcessSource::parent_and_user_of(
    std::int32_t pid) const {
    const auto found = proc_.parent_and_user(pid);
    if (!found) return std::nullopt;
    return std::pair{found->parent_pid, found->user_id};
}

// Runs the check on the calling thread when the cache has no entry for the file's present
// modification time, so this can take as long as the check does.
SignatureAnswer SystemProcessSource::cached_code_signature(const std::string& path) const {
    return cache_.lookup(path, check_);
}

std::optional<LaunchOwner> SystemProcessSource::launch_owner_by_pid(std::int32_t pid) const {
    const auto found = owners_by_pid_.find(pid);
    if (found == owners_by_pid_.end()) return std::nullopt;
    return found->second;
}

std::optional<LaunchOwner> SystemProcessSource::launch_owner_by_program(const std::string& path) const {
    const auto program = canonical(path);
    if (!program) return std::nullopt;
    const auto found = owners_by_program_.find(*program);
    if (found == owners_by_program_.end()) return std::nullopt;
    return found->second;
}

std::int32_t SystemProcessSource::own_process_id() const { return static_cast<std::int32_t>(::getpid()); }

// An unreadable executable link compares unequal and counts as no.
bool SystemProcessSource::is_service_manager(std::uint32_t pid) const {
    if (pid > static_cast<std::uint32_t>(INT32_MAX)) return false;
    return proc_.executable_path(static_cast<std::int32_t>(pid)) == kServiceManager;
}

SystemProcessSource build_system_process_source(const platform::ProcInfo& proc, const StartupContext& context,
                                                SignatureCache& cache, SignatureCache::Check check,
                                                const std::vector<NetworkProcess>* sample) {
    // The running units and the startup locations are read side by side.
    std::map<std::int32_t, LaunchOwner> by_pid;
    std::map<std::string, LaunchOwner> by_program;
    // In an arena of its own, this thread can pick up only this call's tasks while it waits, not
    // unrelated work of the caller. Each of the two tasks writes its own map, so no lock is
    // needed.
    tbb::task_arena arena;
    arena.execute([&] {
        tbb::parallel_invoke([&] { by_pid = owners_of_running_units(proc, context, sample); },
                             [&] { by_program = owners_of_programs(context); });
    });
    return SystemProcessSource(proc, cache, std::move(check), std::move(by_pid), std::move(by_program));
}

error::Result<std::vector<NetworkProcess>> read_network_processes(const platform::ProcInfo& proc) {
    // Three independent reads side by side: the tables, the TCP counters, and
    // every process's descriptors (the bulk of the work, one task per slice of
    // processes).
    std::vector<TableSocket> sockets;
    // Written by the table task alone and examined after all tasks have ended, as `sockets` is.
    error::Result<void> tables;
    std::map<std::uint64_t, platform::SocketTraffic> traffic;
    const std::vector<std::int32_t> pids = proc.process_ids();
    // Sized before the tasks start: each one writes only the slots of its own range, which works
    // without a lock as long as the vector does not grow.
    std::vector<std::vector<std::uint64_t>> inodes_of(pids.size());
    tbb::task_arena arena;
    arena.execute([&] {
        tbb::parallel_invoke(
            [&] {
                for (const SocketTable& table : kSocketTables) {
                    // Leaves the task at the first failing table, with the error kept in `tables`.
                    if (tables = read_socket_table(proc, table, sockets); !tables) return;
                }
            },
            [&] { traffic = proc.tcp_traffic(); },
            [&] {
                tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pids.size(), 16),
                                  [&](const tbb::blocked_range<std::size_t>& range) {
                                      for (std::size_t i = range.begin(); i != range.end(); ++i) {
                                          inodes_of[i] = proc.socket_inodes(pids[i]);
                                      }
                                  });
            });
    });
    if (!tables) return error::fail(std::move(tables.error()));
    // Each socket once, under the lowest pid that holds it (a forked child
    // shares its parent's descriptors).
    std::unordered_map<std::uint64_t, std::int32_t> holder;
    holder.reserve(sockets.size());
    // try_emplace keeps the first pid seen for an inode, so "lowest" rests on process_ids() being
    // in ascending order.
    for (std::size_t i = 0; i < pids.size(); ++i) {
        for (const std::uint64_t inode : inodes_of[i]) holder.try_emplace(inode, pids[i]);
    }
    std::map<std::int32_t, NetworkProcess> processes;
    std::unordered_set<std::uint64_t> listed;
    listed.reserve(sockets.size());
    for (TableSocket& socket : sockets) {
        const auto owner = holder.find(socket.inode);
        // Other users' sockets cannot be joined to a process without privilege.
        if (owner == holder.end() || !listed.insert(socket.inode).second) continue;
        // TCP sockets without a counter keep zero bytes, and so do all UDP sockets.
        if (const auto counted = traffic.find(socket.inode);
            counted != traffic.end() && socket.connection.protocol == NetworkProtocol::tcp) {
            socket.connection.bytes_in = counted->second.bytes_in;
            socket.connection.bytes_out = counted->second.bytes_out;
        }
        auto [entry, added] = processes.try_emplace(owner->second);
        NetworkProcess& process = entry->second;
        if (added) {
            process.pid = owner->second;
            // The comm is what the process calls itself: kept as it is, made valid UTF-8.
            process.name = error::display_text(proc.command_name(process.pid).value_or(""));
        }
        // The sums are taken after the counters are filled in and before the connection is moved
        // away: two sockets with 300 and 200 bytes in make 500 for the process.
        process.bytes_in += socket.connection.bytes_in;
        process.bytes_out += socket.connection.bytes_out;
        process.connections.push_back(std::move(socket.connection));
    }
    std::vector<NetworkProcess> list;
    list.reserve(processes.size());
    // The map is ordered by pid, and so is the list. Processes that hold none of the listed
    // sockets do not appear.
    for (auto& [pid, process] : processes) list.push_back(std::move(process));
    return list;
}

bool is_network_listener(const NetworkConnection& connection) noexcept {
    switch (connection.protocol) {
        case NetworkProtocol::tcp: return connection.state == "Listen" && connection.local.port.has_value();
        case NetworkProtocol::udp:
            // UDP has no listening state, so a bound port without a peer stands in for it. Ports
            // from 49152 up, the dynamic range, are left out: 5353 counts as a listener, 50000
            // does not.
            return connection.remote.address.kind == EndpointAddress::Kind::any && connection.local.port &&
                   *connection.local.port < 49152;
        case NetworkProtocol::quic: return false;
    }
    return false;
}

// A UDP socket has an empty state and counts as active once it has a peer. A TCP connection that
// is half closed, such as CloseWait, still counts.
bool is_active_connection(const NetworkConnection& connection) noexcept {
    if (connection.remote.address.kind == EndpointAddress::Kind::any) return false;
    return connection.state != "Listen" && connection.state != "Closed" && connection.state != "TimeWait";
}

std::optional<ProcessIdentity> identify_network_process(const NetworkProcess& process,
                                                        const ProcessIdentitySource& source) {
    const bool traffic = process.bytes_in + process.bytes_out > 0;
    const bool open = std::any_of(process.connections.begin(), process.connections.end(), [](const auto& connection) {
        return is_network_listener(connection) || is_active_connection(connection);
    });
    // Decided from the sample alone, before the source is asked anything: a process with no bytes
    // counted and only closed or fading connections is not worth the lookups.
    if (!traffic && !open) return std::nullopt;
    ProcessIdentity identity{process, source.executable_path_of(process.pid), std::nullopt, std::nullopt, std::nullopt};
    if (const auto parent_and_user = source.parent_and_user_of(process.pid)) {
        identity.parent_pid = parent_and_user->first;
        identity.user_id = parent_and_user->second;
    }
    std::int32_t pid = process.pid;
    // Asks the process itself first and then each parent, so the nearest owner wins: if 900 was
    // started by 800 and 800 belongs to a unit, that unit is the answer. The limit also ends a
    // walk that runs in a circle.
    for (int asked = 0; asked < kOwnerWalkLimit; ++asked) {
        if ((identity.started_by = source.launch_owner_by_pid(pid))) break;
        const auto parent = source.parent_and_user_of(pid);
        if (!parent || parent->first < 2 || parent->first > static_cast<std::uint32_t>(INT32_MAX) ||
            static_cast<std::int32_t>(parent->first) == pid) {
            break;
        }
        pid = static_cast<std::int32_t>(parent->first);
    }
    // Only when no pid on the way had an owner is the program's path tried, and only that of the
    // process itself, not those of its ancestors.
    if (!identity.started_by && identity.path) identity.started_by = source.launch_owner_by_program(*identity.path);
    return identity;
}

}  // namespace velmor::security
