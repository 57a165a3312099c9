#include "security/program_trust.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <iterator>
#include <sstream>
#include <unordered_map>

#include <tbb/parallel_for.h>

#include "filesystem/file_compare.hpp"
#include "security/dpkg_database.hpp"
#include "support/path_components.hpp"
#include "support/paths.hpp"
#include "support/process_runner.hpp"

namespace velmor::security {
namespace {

constexpr std::array<std::string_view, 8> kTrustNames{"apple",   "identified", "ad_hoc",  "unsigned",
                                                      "invalid", "unknown",    "missing", "not_code"};
constexpr std::array<std::string_view, 8> kTrustLabels{"System vendor",
                                                       "Identified developer",
                                                       "Signed, but anonymously",
                                                       "Not signed",
                                                       "Signature does not match",
                                                       "Could not be verified",
                                                       "Program is missing",
                                                       "Script \u2014 read it yourself"};
// A dpkg-query or apt-cache run costs about the same whatever the number of
// arguments (0.15 s and 1.5 s here), so arguments go in groups this large.
constexpr std::size_t kArgumentsPerRun = 1000;
// dpkg --verify of a large package prints a line per changed file.
constexpr std::size_t kToolOutputCap = 64 << 20;

// dpkg-query --search takes a glob (fnmatch without FNM_PATHNAME): escaping
// its four special characters leaves a pattern that matches the path alone.
std::string escape_glob(std::string_view path) {
    std::string pattern;
    pattern.reserve(path.size());
    for (const char c : path) {
        if (c == '*' || c == '?' || c == '[' || c == '\\') pattern.push_back('\\');
        pattern.push_back(c);
    }
    return pattern;
}

// With /usr merged, /bin is a link to /usr/bin, but dpkg still lists the
// file under the name its package ships (coreutils: /bin/ls).
std::optional<std::string> usr_merge_alias(std::string_view path) {
    static constexpr std::array<std::string_view, 6> kMerged{"/bin/", "/sbin/", "/lib/", "/lib32/", "/lib64/", "/libx32/"};
    for (const std::string_view top : kMerged) {
        if (path.starts_with(top)) return "/usr" + std::string(path);
        const std::string usr = "/usr" + std::string(top);
        if (path.starts_with(usr)) return std::string(path.substr(4));
    }
    return std::nullopt;
}

// Package names (deb-src-control(5)) with dpkg's optional ":arch" qualifier.
bool is_package_name(std::string_view name) {
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == ':';
    });
}

std::vector<std::string> split_packages(std::string_view list) {
    std::vector<std::string> packages;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find(", ", start), list.size());
        const std::string_view name = list.substr(start, end - start);
        if (!is_package_name(name)) return {};
        packages.emplace_back(name);
        start = end + 2;
    }
    return packages;
}

// dpkg-query prints "pkg1, pkg2: PATH\n" per matched path (and "diversion by
// ..." lines, whose head is no package list). A path may hold ": " or a line
// feed, so each asked path is looked for whole, after a head that is a
// package list starting a line.
std::vector<std::string> owners_in_output(std::string_view output, std::string_view path) {
    const std::string needle = ": " + std::string(path) + "\n";
    for (std::size_t found = output.find(needle); found != std::string_view::npos;
         found = output.find(needle, found + 1)) {
        const std::size_t line_start = found == 0 ? 0 : output.rfind('\n', found - 1);
        const std::size_t head_start = line_start == std::string_view::npos || found == 0 ? 0 : line_start + 1;
        auto packages = split_packages(output.substr(head_start, found - head_start));
        if (!packages.empty()) return packages;
    }
    return {};
}

// The MD5 recorded for `dpkg_path` ("<md5>  <path without the leading />", deb-md5sums(5)).
std::vector<std::string> recorded_md5s(const std::string& md5sums_file, std::string_view dpkg_path) {
    std::ifstream lines(md5sums_file, std::ios::binary);
    std::vector<std::string> sums;
    const std::string_view relative = dpkg_path.substr(1);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.size() > 34 && line.compare(32, 2, "  ") == 0 && std::string_view(line).substr(34) == relative) {
            sums.push_back(line.substr(0, 32));
        }
    }
    return sums;
}

std::string_view trim(std::string_view text) {
    const std::size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) return {};
    return text.substr(start, text.find_last_not_of(" \t\r\n") - start + 1);
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The packages of each path that the output answers, read in one pass: the
// rest of each line after a head that is a package list. A path holding a line
// feed is not among them: owners_in_output finds it whole.
std::unordered_map<std::string_view, std::vector<std::string>> owners_by_line(std::string_view output) {
    std::unordered_map<std::string_view, std::vector<std::string>> owners;
    for (std::size_t start = 0; start < output.size();) {
        const std::size_t end = output.find('\n', start);
        if (end == std::string_view::npos) break;  // an unfinished line answers nothing
        const std::string_view line = output.substr(start, end - start);
        start = end + 1;
        const std::size_t separator = line.find(": ");
        if (separator == std::string_view::npos) continue;
        auto packages = split_packages(line.substr(0, separator));
        if (!packages.empty()) owners.try_emplace(line.substr(separator + 2), std::move(packages));
    }
    return owners;
}

// "pkg\n" then " /etc/x <md5>[ obsolete| remove-on-upgrade]\n" per conffile:
// ${binary:Package} and ${Conffiles} of dpkg-query --show. A path may hold
// blanks, so each line is read from its end.
std::map<std::string, std::map<std::string, std::string>> parse_conffiles(std::string_view output) {
    std::map<std::string, std::map<std::string, std::string>> sums;
    std::map<std::string, std::string>* current = nullptr;
    for (const std::string_view line : split_lines(output)) {
        if (line.empty()) continue;
        if (line.front() != ' ') {
            current = is_package_name(line) ? &sums[std::string(line)] : nullptr;
            continue;
        }
        if (current == nullptr) continue;
        if (auto sum = parse_conffile_line(line)) current->emplace(std::move(sum->path), std::move(sum->md5));
    }
    return sums;
}

// "name\tversion\tsize" lines of dpkg-query --show; a line of another shape is skipped.
std::map<std::string, PackageFacts> parse_package_facts(std::string_view output) {
    std::map<std::string, PackageFacts> facts;
    for (const std::string_view line : split_lines(output)) {
        const std::size_t first_tab = line.find('\t');
        const std::size_t second_tab = line.find('\t', first_tab + 1);
        if (first_tab == std::string_view::npos || second_tab == std::string_view::npos) continue;
        const std::string_view name = line.substr(0, first_tab);
        const std::string_view version = line.substr(first_tab + 1, second_tab - first_tab - 1);
        const std::string_view size = line.substr(second_tab + 1);
        if (!is_package_name(name) || version.empty()) continue;
        PackageFacts fact{std::string(version), std::nullopt};
        std::uint64_t kib = 0;
        const auto [end, parsed] = std::from_chars(size.data(), size.data() + size.size(), kib);
        if (parsed == std::errc() && end == size.data() + size.size() && !size.empty()) fact.installed_size_kib = kib;
        facts.emplace(std::string(name), std::move(fact));
    }
    return facts;
}

// One package's block of `apt-cache policy`: the sources of the installed
// ("***") version, and those of the table's other versions.
struct PolicySources {
    std::vector<std::string> installed;
    std::vector<std::string> others;
};

// "pkg:" starts a block; " *** 1.0 500" or "     1.0 500" a version; a deeper
// "        500 http://... bookworm/main amd64 Packages" one of its sources.
std::map<std::string, PolicySources> parse_policy(std::string_view output) {
    std::map<std::string, PolicySources> blocks;
    PolicySources* block = nullptr;
    bool in_table = false;
    bool installed_version = false;
    for (const std::string_view line : split_lines(output)) {
        if (!line.empty() && line.front() != ' ' && line.back() == ':') {
            block = &blocks[std::string(line.substr(0, line.size() - 1))];
            in_table = false;
            continue;
        }
        if (block == nullptr) continue;
        if (line == "  Version table:") {
            in_table = true;
            continue;
        }
        if (!in_table || line.size() < 6) continue;
        if (line.starts_with(" *** ") || (line.starts_with("     ") && line[5] != ' ')) {
            installed_version = line.starts_with(" *** ");
            continue;
        }
        const std::string_view source = trim(line);
        const std::size_t space = source.find(' ');
        if (space == std::string_view::npos) continue;  // "100 /var/lib/dpkg/status" has one too: skipped below
        const std::string description(trim(source.substr(space + 1)));
        if (description.starts_with('/')) continue;  // the dpkg status file: no archive
        (installed_version ? block->installed : block->others).push_back(description);
    }
    return blocks;
}

// "Name Version Rev Tracking Publisher Notes", then one row per snap. The
// publisher may carry a verification mark ("canonical✓", "mozilla**").
std::optional<std::string> snap_publisher(std::string_view output, std::string_view name) {
    const auto lines = split_lines(output);
    if (lines.empty()) return std::nullopt;
    std::istringstream header{std::string(lines.front())};
    std::vector<std::string> columns{std::istream_iterator<std::string>(header), {}};
    const auto publisher_column = std::find(columns.begin(), columns.end(), "Publisher");
    if (publisher_column == columns.end()) return std::nullopt;
    for (std::size_t row = 1; row < lines.size(); ++row) {
        std::istringstream cells{std::string(lines[row])};
        std::vector<std::string> values{std::istream_iterator<std::string>(cells), {}};
        if (values.size() != columns.size() || values.front() != name) continue;
        std::string publisher = values[static_cast<std::size_t>(publisher_column - columns.begin())];
        for (const std::string_view mark : {std::string_view("\u2713"), std::string_view("**"), std::string_view("*")}) {
            if (publisher.ends_with(mark)) publisher.erase(publisher.size() - mark.size());
        }
        if (publisher.empty() || publisher == "-") return std::nullopt;
        return publisher;
    }
    return std::nullopt;
}

// The app store holding a program file: a Flatpak installation's app/<id>/
// (system-wide or the user's) or a snap's /snap/<name>/.
struct StoreProgram {
    enum class Store { Flatpak, Snap } store;
    std::string installation;  // "--system" or "--user" for Flatpak
    std::string name;          // the application id or the snap's name
};

std::string user_data_home() {
    const char* data_home = std::getenv("XDG_DATA_HOME");
    if (data_home != nullptr && data_home[0] == '/') return data_home;
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.local/share";
}

// The first component below `root` when `path` lies deeper inside it.
std::optional<std::string> name_below(std::string_view path, std::string_view root) {
    const auto components = support::lexical_components(path);
    const auto prefix = support::lexical_components(root);
    if (components.size() <= prefix.size() + 1 || !std::equal(prefix.begin(), prefix.end(), components.begin())) {
        return std::nullopt;
    }
    return std::string(components[prefix.size()]);
}

std::optional<StoreProgram> store_of(std::string_view path, std::string_view snap_root) {
    if (auto id = name_below(path, "/var/lib/flatpak/app")) return StoreProgram{StoreProgram::Store::Flatpak, "--system", *id};
    if (auto id = name_below(path, user_data_home() + "/flatpak/app")) {
        return StoreProgram{StoreProgram::Store::Flatpak, "--user", *id};
    }
    if (auto name = name_below(path, snap_root)) return StoreProgram{StoreProgram::Store::Snap, "", *name};
    return std::nullopt;
}

}  // namespace

// Every archive apt reads, by the description that `apt-cache policy` quotes.
struct ProgramTrust::ArchiveIndex {
    bool known = false;                                  // apt answered and named at least one archive
    std::map<std::string, std::string> trusted_origins;  // description -> Origin, Trusted: yes only
};

namespace {

// A program file as it was when its answer was made: a file replaced in
// place, or a link that now points elsewhere, is another file.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;

    bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identity_of(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    const auto ns = [](const timespec& time) { return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec; };
    return FileIdentity{info.st_dev, info.st_ino, info.st_size, ns(info.st_mtim), ns(info.st_ctim)};
}

std::uint64_t modified_ns(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1'000'000'000U +
           static_cast<std::uint64_t>(info.st_mtim.tv_nsec);
}

}  // namespace

// What the package system answered, with what each answer depends on.
struct ProgramTrust::Memory {
    struct KeptCheck {
        FileIdentity identity;
        std::uint64_t dpkg_stamp = 0;
        std::uint64_t apt_stamp = 0;
        CodeSignatureCheck check;
    };
    std::mutex index_mutex;  // held while the archive list is read, so one run reads it
    std::shared_ptr<const ArchiveIndex> index;
    std::uint64_t index_stamp = 0;
    std::mutex sources_mutex;
    std::map<std::string, PolicySources> sources;  // by the name apt prints
    std::uint64_t sources_stamp = 0;
    std::mutex checks_mutex;
    std::map<std::string, KeptCheck> checks;  // by the path as asked
};

std::string_view signature_status_name(SignatureStatus status) noexcept {
    static constexpr std::array<std::string_view, 4> kNames{"valid", "invalid", "unsigned", "unknown"};
    return kNames[static_cast<std::size_t>(status)];
}

std::string_view trust_name(SignatureTrust trust) noexcept { return kTrustNames[static_cast<std::size_t>(trust)]; }

std::string_view trust_label(SignatureTrust trust) noexcept {
    return kTrustLabels[static_cast<std::size_t>(trust)];
}

SignatureTrust classify_signature_trust(const CodeSignatureCheck& check, std::string_view system_vendor) noexcept {
    if (check.status == SignatureStatus::Invalid) return SignatureTrust::Invalid;
    if (check.status == SignatureStatus::Unsigned) return SignatureTrust::Unsigned;
    if (!check.authority) return check.status == SignatureStatus::Valid ? SignatureTrust::AdHoc : SignatureTrust::Unknown;
    if (!system_vendor.empty() && *check.authority == system_vendor) return SignatureTrust::Apple;
    return SignatureTrust::Identified;
}

std::optional<std::string> read_system_vendor(const std::string& origins_file) {
    std::ifstream lines(origins_file, std::ios::binary);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.starts_with("Vendor:")) {
            const std::string_view vendor = trim(std::string_view(line).substr(7));
            if (!vendor.empty()) return std::string(vendor);
        }
    }
    return std::nullopt;
}

ProgramTrust::ProgramTrust(std::shared_ptr<support::ProcessRunner> runner, PackageToolOptions options)
    : runner_(std::move(runner)),
      options_(std::move(options)),
      database_(std::make_unique<DpkgDatabase>(options_.dpkg_admindir.value_or("/var/lib/dpkg"))),
      memory_(std::make_unique<Memory>()) {}

ProgramTrust::~ProgramTrust() = default;

std::vector<std::string> ProgramTrust::dpkg_argv(std::string_view action) const {
    std::vector<std::string> argv{action == "--verify" ? "/usr/bin/dpkg" : "/usr/bin/dpkg-query"};
    if (options_.dpkg_admindir) argv.push_back("--admindir=" + *options_.dpkg_admindir);
    argv.emplace_back(action);
    return argv;
}

std::vector<std::string> ProgramTrust::apt_argv(std::string_view tool, std::string_view action) const {
    std::vector<std::string> argv{std::string(tool)};
    argv.insert(argv.end(), options_.apt_options.begin(), options_.apt_options.end());
    argv.emplace_back(action);
    return argv;
}

// Standard output of a run that started, ended within the time-out and exited
// with code 0 (or 1, when that only means "some argument matched nothing").
std::optional<std::string> ProgramTrust::run_tool(std::vector<std::string> argv, bool allow_exit_one) {
    static const std::array<std::string_view, 2> kPassed{"HOME", "XDG_DATA_HOME"};
    support::ProcessRequest request;
    request.argv = std::move(argv);
    request.environment = support::pass_environment(kPassed);
    request.environment.emplace_back("LC_ALL=C");
    request.environment.emplace_back("PATH=/usr/sbin:/usr/bin:/sbin:/bin");
    request.timeout = options_.timeout;
    request.output_cap = kToolOutputCap;
    auto outcome = runner_->run(request);
    if (!outcome || outcome->timed_out || outcome->truncated || !outcome->exit_code) return std::nullopt;
    if (*outcome->exit_code != 0 && !(allow_exit_one && *outcome->exit_code == 1)) return std::nullopt;
    return std::move(outcome->out);
}

// One dpkg-query run per group of paths; the packages of each path that dpkg
// lists. A group whose run gave no answer is missing from the map.
std::map<std::string, std::vector<std::string>> ProgramTrust::search_owners(const std::vector<std::string>& paths) {
    std::map<std::string, std::vector<std::string>> owners;
    for (std::size_t first = 0; first < paths.size(); first += kArgumentsPerRun) {
        const std::size_t last = std::min(paths.size(), first + kArgumentsPerRun);
        std::vector<std::string> argv = dpkg_argv("--search");
        argv.emplace_back("--");
        for (std::size_t index = first; index < last; ++index) argv.push_back(escape_glob(paths[index]));
        // Exit 1 only says that some pattern matched nothing.
        const auto output = run_tool(std::move(argv), true);
        if (!output) continue;
        // A search of the whole output per path costs paths × output: a
        // thousand paths made it the longest step after dpkg's own.
        const auto answered = owners_by_line(*output);
        for (std::size_t index = first; index < last; ++index) {
            const std::string& path = paths[index];
            if (path.find('\n') != std::string::npos) {
                owners[path] = owners_in_output(*output, path);
            } else if (const auto found = answered.find(path); found != answered.end()) {
                owners[path] = found->second;
            } else {
                owners[path] = {};
            }
        }
    }
    return owners;
}

std::vector<PackageOwnership> ProgramTrust::find_owners(std::span<const std::string> paths) {
    std::vector<PackageOwnership> owners(paths.size());
    // A link resolution costs a system call per path component, and the run
    // waits for all of them: they are made side by side.
    tbb::parallel_for(std::size_t{0}, paths.size(), [&](std::size_t index) {
        auto resolved = support::real_path(paths[index]);
        if (!resolved) return;  // NoAnswer: nothing to ask about
        owners[index].resolved_path = std::move(*resolved);
        if (store_of(owners[index].resolved_path, options_.snap_root)) {
            owners[index].kind = PackageOwnership::Kind::Owned;  // an app store holds it, not dpkg
        }
    });
    std::vector<std::string> asked;
    for (const PackageOwnership& owner : owners) {
        if (owner.resolved_path.empty() || owner.kind == PackageOwnership::Kind::Owned) continue;
        asked.push_back(owner.resolved_path);
        if (auto alias = usr_merge_alias(owner.resolved_path)) asked.push_back(std::move(*alias));
    }
    std::sort(asked.begin(), asked.end());
    asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
    std::optional<std::map<std::string, std::vector<std::string>>> listed;
    if (options_.read_dpkg_database && !asked.empty()) listed = database_->owners_of(asked);
    const auto answers = listed ? std::move(*listed) : search_owners(asked);
    for (PackageOwnership& owner : owners) {
        if (owner.resolved_path.empty() || owner.kind == PackageOwnership::Kind::Owned) continue;
        std::vector<std::string> names{owner.resolved_path};
        if (auto alias = usr_merge_alias(owner.resolved_path)) names.push_back(std::move(*alias));
        // Not owned only when every name was answered; a run that gave no
        // answer leaves the path unknown unless another name was owned.
        bool all_answered = true;
        for (const std::string& name : names) {
            const auto found = answers.find(name);
            all_answered = all_answered && found != answers.end();
            if (found == answers.end() || found->second.empty()) continue;
            owner.kind = PackageOwnership::Kind::Owned;
            owner.dpkg_path = name;
            owner.packages = found->second;
            break;
        }
        if (owner.kind != PackageOwnership::Kind::Owned && all_answered) owner.kind = PackageOwnership::Kind::NotOwned;
    }
    return owners;
}

std::optional<std::string> ProgramTrust::package_of(const std::string& path) {
    const auto owners = find_owners(std::span(&path, 1));
    if (owners.front().kind != PackageOwnership::Kind::Owned || owners.front().packages.empty()) return std::nullopt;
    return owners.front().packages.front();
}

std::map<std::string, PackageFacts> ProgramTrust::describe_packages(std::span<const std::string> packages) {
    std::vector<std::string> asked(packages.begin(), packages.end());
    std::sort(asked.begin(), asked.end());
    asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
    std::map<std::string, PackageFacts> shown;  // by the name dpkg prints
    for (std::size_t first = 0; first < asked.size(); first += kArgumentsPerRun) {
        std::vector<std::string> argv = dpkg_argv("--show");
        argv.emplace_back("--showformat=${binary:Package}\t${Version}\t${Installed-Size}\n");
        argv.emplace_back("--");
        argv.insert(argv.end(), asked.begin() + static_cast<std::ptrdiff_t>(first),
                    asked.begin() + static_cast<std::ptrdiff_t>(std::min(asked.size(), first + kArgumentsPerRun)));
        // Exit 1 only says that some name is not installed; the others are printed.
        const auto output = run_tool(std::move(argv), true);
        if (output) shown.merge(parse_package_facts(*output));
    }
    // dpkg prints ":arch" only for packages that may be installed for several
    // architectures, whichever form was asked.
    std::map<std::string, PackageFacts> facts;
    for (const std::string& name : asked) {
        auto found = shown.find(name);
        if (found == shown.end()) found = shown.find(name.substr(0, name.find(':')));
        if (found != shown.end()) facts.emplace(name, found->second);
    }
    return facts;
}

std::optional<std::string> ProgramTrust::md5sums_path(const std::string& package) {
    if (options_.read_dpkg_database) return database_->info_dir() + "/" + package + ".md5sums";
    {
        const std::lock_guard lock(mutex_);
        if (info_dir_) return *info_dir_ + "/" + package + ".md5sums";
    }
    // Every package's control files share one folder of dpkg's database: learn
    // it from one answer instead of one run per package.
    std::vector<std::string> argv = dpkg_argv("--control-path");
    argv.insert(argv.end(), {"--", package, "md5sums"});
    const auto output = run_tool(std::move(argv));
    if (!output) return std::nullopt;
    const std::string answer(trim(*output));
    const std::size_t slash = answer.rfind('/');
    if (answer.find('\n') != std::string::npos || slash == std::string::npos || slash == 0) return std::nullopt;
    const std::lock_guard lock(mutex_);
    info_dir_ = answer.substr(0, slash);
    return answer;
}

// valid: the file's MD5 is one a listing package recorded for it (a diverted
// file fits the diverting package's line, which dpkg lists first); invalid:
// lines exist and none fits; unknown: no line, or nothing readable.
SignatureStatus ProgramTrust::check_seal(const PackageOwnership& owner, std::string& sealing_package) {
    std::optional<std::string> actual;
    bool any_line = false;
    for (const std::string& package : owner.packages) {
        const auto md5sums = md5sums_path(package);
        if (!md5sums) continue;
        const auto recorded = recorded_md5s(*md5sums, owner.dpkg_path);
        if (recorded.empty()) continue;
        if (!actual) {
            auto computed = filesystem::md5_file_hex(owner.resolved_path);
            if (!computed) return SignatureStatus::Unknown;
            actual = std::move(*computed);
        }
        any_line = true;
        if (std::find(recorded.begin(), recorded.end(), *actual) != recorded.end()) {
            sealing_package = package;
            return SignatureStatus::Valid;
        }
    }
    return any_line ? SignatureStatus::Invalid : SignatureStatus::Unknown;
}

std::map<std::string, std::map<std::string, std::string>> ProgramTrust::conffile_sums(
    const std::vector<std::string>& packages) {
    if (options_.read_dpkg_database) {
        if (auto sums = database_->conffile_sums(packages)) return std::move(*sums);
    }
    std::map<std::string, std::map<std::string, std::string>> sums;
    for (std::size_t first = 0; first < packages.size(); first += kArgumentsPerRun) {
        std::vector<std::string> argv = dpkg_argv("--show");
        argv.emplace_back("--showformat=${binary:Package}\n${Conffiles}\n");
        argv.emplace_back("--");
        argv.insert(argv.end(), packages.begin() + static_cast<std::ptrdiff_t>(first),
                    packages.begin() + static_cast<std::ptrdiff_t>(std::min(packages.size(), first + kArgumentsPerRun)));
        // Exit 1 only says that some name is not installed.
        if (const auto output = run_tool(std::move(argv), true)) sums.merge(parse_conffiles(*output));
    }
    return sums;
}

// A configuration file (conffile) has no md5sums line: dpkg keeps the sum it
// installed in its status instead. One that still fits it is as sealed as any
// other file of the package; one the administrator edited, as conffiles may
// be, stays "unknown" as before.
void ProgramTrust::check_conffiles(const std::vector<PackageOwnership>& owners, std::vector<CodeSignatureCheck>& checks,
                                   std::vector<std::string>& packages) {
    std::vector<std::string> asked;
    for (std::size_t i = 0; i < owners.size(); ++i) {
        if (checks[i].status != SignatureStatus::Unknown || owners[i].kind != PackageOwnership::Kind::Owned) continue;
        asked.insert(asked.end(), owners[i].packages.begin(), owners[i].packages.end());
    }
    if (asked.empty()) return;
    std::sort(asked.begin(), asked.end());
    asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
    const auto sums = conffile_sums(asked);
    for (std::size_t i = 0; i < owners.size(); ++i) {
        if (checks[i].status != SignatureStatus::Unknown || owners[i].kind != PackageOwnership::Kind::Owned) continue;
        for (const std::string& package : owners[i].packages) {
            // dpkg prints ":arch" only for a package of several architectures.
            auto listed = sums.find(package);
            if (listed == sums.end()) listed = sums.find(package.substr(0, package.find(':')));
            if (listed == sums.end()) continue;
            const auto recorded = listed->second.find(owners[i].dpkg_path);
            if (recorded == listed->second.end()) continue;
            const auto actual = filesystem::md5_file_hex(owners[i].resolved_path);
            if (actual && *actual == recorded->second) {
                checks[i].status = SignatureStatus::Valid;
                packages[i] = package;
            }
            break;
        }
    }
}

std::uint64_t ProgramTrust::apt_stamp() const {
    // What apt's answers depend on: the lists `apt update` writes, the
    // sources it reads them from, and which versions dpkg installed.
    std::uint64_t stamp = database_->stamp();
    for (const std::string& path : {options_.apt_lists, std::string("/etc/apt/sources.list"),
                                    std::string("/etc/apt/sources.list.d"), std::string("/etc/apt/apt.conf.d")}) {
        stamp = stamp * 1'000'003U ^ modified_ns(path);
    }
    return stamp;
}

std::shared_ptr<const ProgramTrust::ArchiveIndex> ProgramTrust::archive_index(std::uint64_t apt_stamp) {
    const std::lock_guard lock(memory_->index_mutex);
    if (memory_->index && memory_->index_stamp == apt_stamp) return memory_->index;
    auto index = std::make_shared<ArchiveIndex>();
    const auto output = run_tool(apt_argv("/usr/bin/apt-get", "indextargets"));
    if (!output) return index;  // not kept: the next call asks again
    // Records of "Field: value" lines separated by an empty line.
    std::string description;
    std::string origin;
    bool trusted = false;
    const auto finish = [&] {
        if (!description.empty()) index->known = true;
        if (!description.empty() && trusted && !origin.empty()) index->trusted_origins.emplace(description, origin);
        description.clear();
        origin.clear();
        trusted = false;
    };
    for (const std::string_view line : split_lines(*output)) {
        if (line.empty()) finish();
        if (line.starts_with("Description: ")) description = line.substr(13);
        if (line.starts_with("Origin: ")) origin = line.substr(8);
        if (line == "Trusted: yes") trusted = true;
    }
    finish();
    memory_->index = index;
    memory_->index_stamp = apt_stamp;
    return index;
}

// The file: "stamp\t<n>", then "archive\t<description>\t<origin>" per
// trusted archive and "package\t<name>\t<installed 1|0>\t<description>" per
// source of a package ("package\t<name>" alone for one apt knows no archive
// of). Read when the memory holds nothing for the stamp; a file of another
// stamp, or of another shape, is ignored.
void ProgramTrust::load_apt_answers(std::uint64_t apt_stamp) {
    if (!options_.apt_answers_file) return;
    {
        const std::lock_guard lock(memory_->index_mutex);
        if (memory_->index && memory_->index_stamp == apt_stamp) return;
    }
    std::ifstream file(*options_.apt_answers_file, std::ios::binary);
    std::string line;
    if (!std::getline(file, line) || line != "stamp\t" + std::to_string(apt_stamp)) return;
    auto index = std::make_shared<ArchiveIndex>();
    std::map<std::string, PolicySources> sources;
    while (std::getline(file, line)) {
        std::vector<std::string_view> fields;
        for (std::size_t start = 0; start <= line.size();) {
            const std::size_t end = std::min(line.find('\t', start), line.size());
            fields.push_back(std::string_view(line).substr(start, end - start));
            start = end + 1;
        }
        if (fields[0] == "archive" && fields.size() == 3) {
            index->trusted_origins.emplace(fields[1], fields[2]);
        } else if (fields[0] == "package" && fields.size() == 2) {
            sources.try_emplace(std::string(fields[1]));
        } else if (fields[0] == "package" && fields.size() == 4) {
            PolicySources& entry = sources[std::string(fields[1])];
            (fields[2] == "1" ? entry.installed : entry.others).emplace_back(fields[3]);
        } else {
            return;
        }
    }
    index->known = true;  // only answers apt gave are written
    {
        const std::lock_guard lock(memory_->index_mutex);
        memory_->index = std::move(index);
        memory_->index_stamp = apt_stamp;
    }
    const std::lock_guard lock(memory_->sources_mutex);
    if (memory_->sources_stamp != apt_stamp) memory_->sources.clear();
    memory_->sources_stamp = apt_stamp;
    memory_->sources.merge(sources);
}

void ProgramTrust::save_apt_answers(std::uint64_t apt_stamp) {
    if (!options_.apt_answers_file) return;
    const auto clean = [](std::string_view text) { return text.find_first_of("\t\n") == std::string_view::npos; };
    std::string text = "stamp\t" + std::to_string(apt_stamp) + "\n";
    {
        const std::lock_guard lock(memory_->index_mutex);
        if (!memory_->index || memory_->index_stamp != apt_stamp) return;
        for (const auto& [description, origin] : memory_->index->trusted_origins) {
            if (clean(description) && clean(origin)) text += "archive\t" + description + "\t" + origin + "\n";
        }
    }
    {
        const std::lock_guard lock(memory_->sources_mutex);
        if (memory_->sources_stamp != apt_stamp) return;
        for (const auto& [name, entry] : memory_->sources) {
            if (!clean(name)) continue;
            if (entry.installed.empty() && entry.others.empty()) text += "package\t" + name + "\n";
            for (const auto* list : {&entry.installed, &entry.others}) {
                for (const std::string& description : *list) {
                    if (!clean(description)) continue;
                    text += "package\t" + name + (list == &entry.installed ? "\t1\t" : "\t0\t") + description + "\n";
                }
            }
        }
    }
    // Written beside and renamed over, so a reader sees the old file or the new one whole.
    const std::filesystem::path target(*options_.apt_answers_file);
    std::error_code error;
    std::filesystem::create_directories(target.parent_path(), error);
    const std::string partial = target.string() + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) return;
    }
    std::filesystem::rename(partial, target, error);
}

// `packages[i]` is the package of `checks[i]` ("" for none). An answer that
// names no archive at all leaves nothing to vouch for a package: unknown.
void ProgramTrust::assign_authorities(std::vector<CodeSignatureCheck>& checks, const std::vector<std::string>& packages,
                                      std::uint64_t apt_stamp) {
    std::vector<std::string> asked(packages.begin(), packages.end());
    std::erase(asked, std::string());
    if (asked.empty()) return;
    std::sort(asked.begin(), asked.end());
    asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
    // Both apt tools rebuild apt's cache when the system keeps none, a second
    // or more each: the archive list is read while the policy runs.
    load_apt_answers(apt_stamp);
    auto index_read = std::async(std::launch::async, [this, apt_stamp] { return archive_index(apt_stamp); });
    std::map<std::string, PolicySources> policies;
    bool answered = true;
    {
        const std::lock_guard lock(memory_->sources_mutex);
        if (memory_->sources_stamp != apt_stamp) {
            memory_->sources.clear();
            memory_->sources_stamp = apt_stamp;
        }
        // A package asked before is answered from memory, under the name it was asked by.
        std::erase_if(asked, [&](const std::string& name) {
            const auto kept = memory_->sources.find(name);
            if (kept == memory_->sources.end()) return false;
            policies.insert(*kept);
            return true;
        });
    }
    std::map<std::string, PolicySources> fresh;
    for (std::size_t first = 0; answered && first < asked.size(); first += kArgumentsPerRun) {
        std::vector<std::string> argv = apt_argv("/usr/bin/apt-cache", "policy");
        argv.emplace_back("--");
        argv.insert(argv.end(), asked.begin() + static_cast<std::ptrdiff_t>(first),
                    asked.begin() + static_cast<std::ptrdiff_t>(std::min(asked.size(), first + kArgumentsPerRun)));
        const auto output = run_tool(std::move(argv));
        if (!output) answered = false;
        if (output) fresh.merge(parse_policy(*output));
    }
    const std::shared_ptr<const ArchiveIndex> index = index_read.get();
    answered = answered && index->known;
    if (answered) {
        {
            // Kept under each name as asked.
            const std::lock_guard lock(memory_->sources_mutex);
            if (memory_->sources_stamp == apt_stamp) {
                for (const std::string& name : asked) {
                    auto block = fresh.find(name);
                    if (block == fresh.end()) block = fresh.find(name.substr(0, name.find(':')));
                    memory_->sources.insert_or_assign(name, block != fresh.end() ? block->second : PolicySources{});
                }
            }
        }
        policies.merge(fresh);
        if (!asked.empty()) save_apt_answers(apt_stamp);
    }
    for (std::size_t i = 0; i < checks.size(); ++i) {
        if (packages[i].empty()) continue;
        if (!answered) {
            if (checks[i].status == SignatureStatus::Valid) checks[i].status = SignatureStatus::Unknown;
            continue;
        }
        // apt names a package of the native architecture without its ":arch".
        auto block = policies.find(packages[i]);
        if (block == policies.end()) block = policies.find(packages[i].substr(0, packages[i].find(':')));
        if (block == policies.end()) continue;
        const PolicySources& sources = block->second;
        for (const std::string& source : sources.installed.empty() ? sources.others : sources.installed) {
            if (const auto origin = index->trusted_origins.find(source); origin != index->trusted_origins.end()) {
                checks[i].authority = origin->second;
                break;
            }
        }
    }
}

CodeSignatureCheck ProgramTrust::check_store_program(const std::string& resolved_path) {
    const auto store = store_of(resolved_path, options_.snap_root);
    if (!store) return {};
    if (store->store == StoreProgram::Store::Flatpak) {
        const auto origin = run_tool({"/usr/bin/flatpak", "info", "--show-origin", store->installation, "--", store->name});
        if (!origin || trim(*origin).empty()) return {};
        return CodeSignatureCheck{SignatureStatus::Valid, std::string(trim(*origin))};
    }
    const auto listing = run_tool({"/usr/bin/snap", "list", "--", store->name});
    if (!listing) return {};
    auto publisher = snap_publisher(*listing, store->name);
    if (!publisher) return {};
    return CodeSignatureCheck{SignatureStatus::Valid, std::move(publisher)};
}

std::vector<CodeSignatureCheck> ProgramTrust::verify_code_signatures(std::span<const std::string> paths) {
    const std::uint64_t dpkg_stamp = database_->stamp();
    const std::uint64_t apt = apt_stamp();
    std::vector<CodeSignatureCheck> checks(paths.size());
    std::vector<std::optional<FileIdentity>> identities(paths.size());
    std::vector<std::string> missing;
    std::vector<std::size_t> missing_at;
    {
        const std::lock_guard lock(memory_->checks_mutex);
        for (std::size_t i = 0; i < paths.size(); ++i) {
            identities[i] = identity_of(paths[i]);
            const auto kept = memory_->checks.find(paths[i]);
            if (identities[i] && kept != memory_->checks.end() && kept->second.identity == *identities[i] &&
                kept->second.dpkg_stamp == dpkg_stamp && kept->second.apt_stamp == apt) {
                checks[i] = kept->second.check;
                continue;
            }
            missing.push_back(paths[i]);
            missing_at.push_back(i);
        }
    }
    if (missing.empty()) return checks;
    std::vector<CodeSignatureCheck> fresh = check_programs(missing, apt);
    const std::lock_guard lock(memory_->checks_mutex);
    for (std::size_t j = 0; j < missing.size(); ++j) {
        const std::size_t i = missing_at[j];
        // Only a definite answer about a file that was there is kept: a tool
        // that gave no answer is asked again next time.
        if (identities[i] && fresh[j].status != SignatureStatus::Unknown) {
            memory_->checks.insert_or_assign(paths[i], Memory::KeptCheck{*identities[i], dpkg_stamp, apt, fresh[j]});
        }
        checks[i] = std::move(fresh[j]);
    }
    return checks;
}

std::vector<CodeSignatureCheck> ProgramTrust::check_programs(std::span<const std::string> paths, std::uint64_t apt_stamp) {
    const std::vector<PackageOwnership> owners = find_owners(paths);
    std::vector<CodeSignatureCheck> checks(paths.size());
    std::vector<std::string> packages(paths.size());
    // Learn where dpkg keeps the md5sums before the workers need it, so that
    // the folder costs one run and not one per thread.
    const auto first_owned = std::find_if(owners.begin(), owners.end(), [](const PackageOwnership& owner) {
        return owner.kind == PackageOwnership::Kind::Owned && !owner.packages.empty();
    });
    if (first_owned != owners.end()) (void)md5sums_path(first_owned->packages.front());
    // Hashing the files is the bulk of the work: one file per task.
    tbb::parallel_for(std::size_t{0}, owners.size(), [&](std::size_t i) {
        const PackageOwnership& owner = owners[i];
        if (owner.kind == PackageOwnership::Kind::NotOwned) checks[i].status = SignatureStatus::Unsigned;
        if (owner.kind != PackageOwnership::Kind::Owned) return;
        if (owner.packages.empty()) {
            checks[i] = check_store_program(owner.resolved_path);
            return;
        }
        std::string sealing_package;
        checks[i].status = check_seal(owner, sealing_package);
        packages[i] = sealing_package.empty() ? owner.packages.front() : sealing_package;
    });
    check_conffiles(owners, checks, packages);
    assign_authorities(checks, packages, apt_stamp);
    return checks;
}

CodeSignatureCheck ProgramTrust::verify_code_signature(const std::string& path) {
    return verify_code_signatures(std::span(&path, 1)).front();
}

// "??5??????   /path" is a file whose MD5 changed, "??5?????? c /etc/x" a
// conffile the administrator may edit; "missing ..." a file not on disk (the
// path-excludes of a slim system drop documentation on purpose).
std::optional<bool> ProgramTrust::package_files_changed(const std::string& package) {
    std::vector<std::string> argv = dpkg_argv("--verify");
    argv.insert(argv.end(), {"--", package});
    // dpkg exits 0 even when files changed; 1 is documented for failed checks.
    const auto output = run_tool(std::move(argv), true);
    if (!output) return std::nullopt;
    for (const std::string_view line : split_lines(*output)) {
        if (line.size() > 12 && !line.starts_with("missing") && line[2] == '5' && line[10] != 'c') return true;
    }
    return false;
}

namespace {

// One check per runner, forgotten once the runner is gone (a weak key never
// matches a later runner at the same address).
struct SharedChecks {
    std::mutex mutex;
    std::map<std::weak_ptr<support::ProcessRunner>, std::shared_ptr<ProgramTrust>, std::owner_less<>> checks;
    std::map<std::weak_ptr<support::ProcessRunner>, PackageToolOptions, std::owner_less<>> options;
};

SharedChecks& shared_checks() {
    static SharedChecks shared;
    return shared;
}

}  // namespace

std::shared_ptr<ProgramTrust> shared_program_trust(const std::shared_ptr<support::ProcessRunner>& runner) {
    SharedChecks& shared = shared_checks();
    const std::lock_guard lock(shared.mutex);
    std::erase_if(shared.checks, [](const auto& entry) { return entry.first.expired(); });
    if (const auto found = shared.checks.find(runner); found != shared.checks.end()) return found->second;
    PackageToolOptions options;
    if (const auto set = shared.options.find(runner); set != shared.options.end()) {
        options = set->second;
    } else {
        // apt rebuilds its whole cache for each question on a system that
        // keeps none (a second or more): its answers outlive the run, until
        // `apt update` or dpkg changes something.
        options.apt_answers_file = support::app_cache_dir() + "/package-archives";
    }
    auto trust = std::make_shared<ProgramTrust>(runner, std::move(options));
    shared.checks.emplace(runner, trust);
    return trust;
}

void set_shared_program_trust_options(const std::shared_ptr<support::ProcessRunner>& runner, PackageToolOptions options) {
    SharedChecks& shared = shared_checks();
    const std::lock_guard lock(shared.mutex);
    std::erase_if(shared.options, [](const auto& entry) { return entry.first.expired(); });
    shared.checks.erase(runner);
    shared.options.insert_or_assign(runner, std::move(options));
}

}  // namespace velmor::security
