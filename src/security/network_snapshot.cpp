/*
 * Reads the socket tables once and builds the whole network view from that sample, so the
 * programs, totals and firewall state belong together. Processes are grouped by a shared id, each
 * group is assessed as one program, and the sorted list is then summed up. The slow reads run in
 * parallel before grouping starts, because identification and assessment need their results. The
 * JSON functions only read a finished snapshot; their objects keep insertion order, so the order
 * of the assignments is the order of the output.
 */
#include "security/network_snapshot.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include <tbb/parallel_for_each.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>

#include "platform/proc_info.hpp"
#include "security/startup.hpp"
#include "support/text.hpp"
#include "support/time.hpp"

namespace velmor::security {
namespace {

using json = nlohmann::ordered_json;

// Copied into each snapshot and on into its JSON, so it has to stay true to how the sample is
// taken.
constexpr std::string_view kCoverage =
    "Every program's connections as the system counts them, the system's own included. A connection that opens and "
    "closes between two refreshes is not seen, and the data totals are what the system has counted for each program so "
    "far.";

// The distinct executables of the sample, in path order (component by component).
std::vector<std::filesystem::path> program_paths(const std::vector<NetworkProcess>& processes,
                                                 const platform::ProcInfo& proc) {
    std::vector<std::filesystem::path> paths;
    for (const NetworkProcess& process : processes) {
        // A process whose executable path cannot be read adds nothing here; it can still appear in
        // the view under its pid.
        if (auto path = proc.executable_path(process.pid)) paths.emplace_back(std::move(*path));
    }
    // unique drops only neighbouring duplicates, so the sort has to come first: b, a, b becomes a,
    // b, b and then a, b.
    std::ranges::sort(paths);
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    return paths;
}

// Fills the signature cache for every program of the sample at once, so the
// assessment finds each answer there: one batch of the package check when the
// readers offer it, else a check per program on the data-parallel pool.
void prewarm_signatures(const std::vector<std::filesystem::path>& paths, const NetworkReaders& readers) {
    if (readers.check_signatures) {
        std::vector<std::string> texts;
        texts.reserve(paths.size());
        for (const std::filesystem::path& path : paths) texts.push_back(path.string());
        readers.signatures.fill(texts, readers.check_signatures);
        return;
    }
    // The answer is discarded, since the call is made for what it leaves in the cache. Lookups run
    // on several threads at once, so both the cache and check_signature must bear concurrent
    // calls.
    tbb::parallel_for_each(paths.begin(), paths.end(), [&](const std::filesystem::path& path) {
        (void)readers.signatures.lookup(path.string(), readers.check_signature);
    });
}

// The grouping key: processes of one executable get the same id and merge into one program.
// Without a path the pid stands in, as in "pid:412", so such a process stays a program of its own.
std::string program_id(const ProcessIdentity& identity) {
    if (!identity.path) return "pid:" + std::to_string(identity.process.pid);
    return error::display_text(*identity.path);
}

NetworkSummary summarize(const std::vector<NetworkProgram>& programs) {
    NetworkSummary summary;
    summary.apps = programs.size();
    for (const NetworkProgram& program : programs) {
        summary.connections += program.connections_total;
        summary.internet_connections += program.internet_connections;
        // An empty exposure compares unequal to every_network, so a program without one is not
        // counted.
        if (program.exposure == Reach::every_network) ++summary.exposed_apps;
        summary.bytes_in += program.bytes_in;
        summary.bytes_out += program.bytes_out;
        if (program.needs_review) ++summary.needs_review;
    }
    // Counted from the listeners, not from the exposed programs: one program with two ports open
    // to every network adds two here.
    summary.open_ports = count_open_ports(programs);
    return summary;
}

// Calls write only when there is a value; otherwise the result is null, so the caller's key stays
// in the object.
template <class T, class Write>
json optional_json(const std::optional<T>& value, Write&& write) {
    return value ? json(write(*value)) : json(nullptr);
}

// Keeps three answers apart: true, false and null for not known. Folding null into false would
// report an unknown setting as switched off.
json optional_bool(const std::optional<bool>& value) { return value ? json(*value) : json(nullptr); }

json owner_json(const LaunchOwner& owner) {
    json object = json::object();
    object["label"] = owner.label;
    object["plist"] = owner.plist;
    object["categoryLabel"] = owner.category_label;
    object["canDisable"] = owner.can_disable;
    object["whyNot"] = owner.why_not ? json(*owner.why_not) : json(nullptr);
    return object;
}

json connection_json(const ConnectionGroup& group) {
    json object = json::object();
    object["protocol"] = protocol_name(group.protocol);
    object["remote"] = group.remote;
    object["scope"] = scope_name(group.scope);
    object["scopeLabel"] = group.scope_label;
    object["state"] = group.state ? json(*group.state) : json(nullptr);
    object["count"] = group.count;
    object["bytesIn"] = group.bytes_in;
    object["bytesOut"] = group.bytes_out;
    return object;
}

json listener_json(const NetworkListener& listener) {
    json object = json::object();
    object["protocol"] = protocol_name(listener.protocol);
    object["port"] = listener.port;
    object["address"] = listener.address ? json(*listener.address) : json(nullptr);
    object["reach"] = reach_name(listener.reach);
    object["reachLabel"] = listener.reach_label;
    return object;
}

}  // namespace

error::Result<NetworkSnapshot> read_nettop_snapshot(const NetworkReaders& readers) {
    auto processes = read_network_processes(readers.proc);
    if (!processes) return error::fail(std::move(processes.error()));
    NetworkSnapshot snapshot;
    // The owners, the pre-warm and the firewall are independent, and the last
    // two wait on tools (the package check, firewall-cmd): side by side.
    std::optional<SystemProcessSource> built;
    tbb::task_arena arena;
    arena.execute([&] {
        // Returns only when all three tasks are done. Each writes its own object (built, the
        // cache, snapshot.firewall), but the first two share readers.signatures, so that cache is
        // used from both at once.
        tbb::parallel_invoke(
            [&] {
                built.emplace(build_system_process_source(readers.proc, readers.startup, readers.signatures,
                                                          readers.check_signature, &*processes));
            },
            [&] { prewarm_signatures(program_paths(*processes, readers.proc), readers); },
            [&] { snapshot.firewall = read_firewall_state(readers.runner, readers.root); });
    });
    // built holds a value from here on, because the parallel step returns normally only after its
    // first task has filled it.
    const SystemProcessSource& source = *built;
    // Programs by id in byte order, their processes in reading order.
    std::map<std::string, std::vector<ProcessIdentity>> programs;
    for (const NetworkProcess& process : *processes) {
        // A process that yields no identity is left out of the programs, and so out of the totals
        // as well.
        if (auto identity = identify_network_process(process, source)) {
            // The id is taken before the next line moves the identity away.
            std::string id = program_id(*identity);
            programs[std::move(id)].push_back(std::move(*identity));
        }
    }
    for (const auto& [id, members] : programs) {
        snapshot.apps.push_back(explain_network_program(id, members, source, snapshot.firewall));
    }
    // Stable, so programs that compare equal keep the byte order of their ids from the map, and
    // equal samples list them alike.
    std::ranges::stable_sort(snapshot.apps, program_sort_before);
    snapshot.summary = summarize(snapshot.apps);
    // Stamped after the reads and the assessment, so it marks the end of the sample and not its
    // start.
    snapshot.taken_at = support::now_rfc3339();
    snapshot.coverage = std::string(kCoverage);
    return snapshot;
}

// Each key decides only when the ones before it tie: review first, then higher severity, more
// bytes in both directions together, and the name. A program needing review with 10 bytes thus
// precedes one without that flag and a million. Names differing only in ASCII case count as equal,
// which leaves their order to the stable sort.
bool program_sort_before(const NetworkProgram& left, const NetworkProgram& right) {
    if (left.needs_review != right.needs_review) return left.needs_review;
    if (left.severity != right.severity) return left.severity > right.severity;
    const std::uint64_t left_bytes = left.bytes_in + left.bytes_out;
    const std::uint64_t right_bytes = right.bytes_in + right.bytes_out;
    if (left_bytes != right_bytes) return left_bytes > right_bytes;
    return support::ascii_lower(left.name) < support::ascii_lower(right.name);
}

std::uint64_t count_open_ports(std::span<const NetworkProgram> programs) {
    std::uint64_t count = 0;
    for (const NetworkProgram& program : programs) {
        // A fresh set per program: two listeners of one protocol on port 443 at different
        // addresses count once, while the same port under two protocols, or in two programs,
        // counts twice.
        std::set<std::pair<NetworkProtocol, std::uint16_t>> open;
        for (const NetworkListener& listener : program.listeners) {
            if (listener.reach == Reach::every_network) open.emplace(listener.protocol, listener.port);
        }
        count += open.size();
    }
    return count;
}

// Writes the same keys for every program, with null for a missing value, so a reader need not test
// whether a key exists.
json network_program_json(const NetworkProgram& program) {
    json object = json::object();
    object["id"] = program.id;
    object["name"] = program.name;
    object["path"] = program.path ? json(*program.path) : json(nullptr);
    json processes = json::array();
    for (const NetworkProgramProcess& process : program.processes) {
        json entry = json::object();
        entry["pid"] = process.pid;
        entry["name"] = process.name;
        entry["path"] = process.path ? json(*process.path) : json(nullptr);
        processes.push_back(std::move(entry));
    }
    object["processes"] = std::move(processes);
    object["trust"] = trust_name(program.trust);
    object["trustLabel"] = program.trust_label;
    object["authority"] = program.authority ? json(*program.authority) : json(nullptr);
    object["riskyLocation"] = program.risky_location;
    object["bytesIn"] = program.bytes_in;
    object["bytesOut"] = program.bytes_out;
    // Set to an array before the loop, so a program without connections gives [] and not null; the
    // listeners below work the same way.
    object["connections"] = json::array();
    for (const ConnectionGroup& group : program.connections) object["connections"].push_back(connection_json(group));
    object["connectionsTotal"] = program.connections_total;
    object["internetConnections"] = program.internet_connections;
    object["privateConnections"] = program.private_connections;
    object["listeners"] = json::array();
    for (const NetworkListener& listener : program.listeners) object["listeners"].push_back(listener_json(listener));
    object["exposure"] = optional_json(program.exposure, reach_name);
    object["startedBy"] = optional_json(program.started_by, owner_json);
    object["canQuit"] = program.can_quit;
    object["whyNotQuit"] = program.why_not_quit ? json(*program.why_not_quit) : json(nullptr);
    object["reasons"] = program.reasons;
    object["needsReview"] = program.needs_review;
    object["severity"] = severity_name(program.severity);
    return object;
}

json network_snapshot_json(const NetworkSnapshot& snapshot) {
    json object = json::object();
    object["takenAt"] = snapshot.taken_at;
    object["apps"] = json::array();
    for (const NetworkProgram& program : snapshot.apps) object["apps"].push_back(network_program_json(program));
    const NetworkSummary& summary = snapshot.summary;
    // A braced list becomes a JSON object only while each element is a pair that starts with a
    // string; one element of another shape would turn the whole into an array.
    object["summary"] = json{{"apps", summary.apps},
                             {"connections", summary.connections},
                             {"internetConnections", summary.internet_connections},
                             {"exposedApps", summary.exposed_apps},
                             {"openPorts", summary.open_ports},
                             {"bytesIn", summary.bytes_in},
                             {"bytesOut", summary.bytes_out},
                             {"needsReview", summary.needs_review}};
    object["firewall"] = json{{"enabled", optional_bool(snapshot.firewall.enabled)},
                              {"blockAll", optional_bool(snapshot.firewall.block_all)},
                              {"stealth", optional_bool(snapshot.firewall.stealth)},
                              {"allowsSigned", optional_bool(snapshot.firewall.allows_signed)},
                              {"summary", snapshot.firewall.summary}};
    object["coverage"] = snapshot.coverage;
    return object;
}

}  // namespace velmor::security
