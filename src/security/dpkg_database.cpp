/*
 * Answers questions about packages by reading the text files under one dpkg admin folder.
 * Ownership is found by scanning the package lists in parallel, merging the hits, adding
 * architectures to foreign names, and then ordering each path's owners. Configuration-file sums
 * and the foreign names both come from the status file through the same stanza walker, which
 * reports fields to a callback. The object holds just two folder paths and caches no content, so
 * each question reads the files anew; the stamp lets a caller notice that they changed.
 */
#include "security/dpkg_database.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

namespace velmor::security {
namespace {

// An empty file gives empty text, while one that cannot be opened gives nullopt, so callers can
// tell the two apart.
std::optional<std::string> read_whole_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad()) return std::nullopt;
    return text;
}

// The names of the info folder's *.list files, without the suffix: each is a
// package as dpkg names its files ("name", or "name:arch" for Multi-Arch: same).
std::optional<std::vector<std::string>> listed_packages(const std::string& info_dir) {
    const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(info_dir.c_str()), ::closedir);
    if (!folder) return std::nullopt;
    std::vector<std::string> packages;
    while (const dirent* entry = ::readdir(folder.get())) {
        const std::string_view name = entry->d_name;
        // The size test leaves out a file called just ".list", which would give an empty package
        // name. The name is copied because the next readdir may overwrite the entry.
        if (name.size() > 5 && name.ends_with(".list")) packages.emplace_back(name.substr(0, name.size() - 5));
    }
    return packages;
}

// One stanza of the status file (deb822: "Field: value", continuation lines
// start with a blank, stanzas end at an empty line), given field by field.
template <typename OnField>
void for_each_stanza(std::string_view status, OnField&& on_field) {
    // The views given to the callback point into status, so a callback that keeps one past the
    // walk must copy it.
    std::size_t start = 0;
    std::string_view field;
    while (start < status.size()) {
        const std::size_t end = std::min(status.find('\n', start), status.size());
        const std::string_view line = status.substr(start, end - start);
        start = end + 1;
        if (line.empty()) {
            // Two empty lines in a row report two ends, so a callback must accept a stanza without
            // fields.
            on_field({}, {}, true);
            field = {};
        } else if (line.front() == ' ' || line.front() == '\t') {
            // A continuation goes out under the last field's name with its leading blank still on,
            // which is how parse_conffile_line recognises it.
            on_field(field, line, false);
        } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
            field = line.substr(0, colon);
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            on_field(field, value, false);
        }
    }
    // Closes the last stanza when the text does not end in an empty line; otherwise it is one more
    // empty end.
    on_field({}, {}, true);
}

struct InstalledPackage {
    std::string name;
    std::string architecture;
    bool multiarch_same = false;
};

std::vector<InstalledPackage> read_installed(std::string_view status) {
    std::vector<InstalledPackage> packages;
    InstalledPackage current;
    for_each_stanza(status, [&](std::string_view field, std::string_view value, bool end) {
        if (end) {
            // An end without a Package field adds nothing, which covers the repeated ends of the
            // walker.
            if (!current.name.empty()) packages.push_back(std::move(current));
            // Reset fully, or a stanza lacking Multi-Arch would inherit the previous one's value.
            current = {};
        } else if (field == "Package") {
            current.name = value;
        } else if (field == "Architecture") {
            current.architecture = value;
        } else if (field == "Multi-Arch") {
            current.multiarch_same = value == "same";
        }
    });
    return packages;
}

// dpkg-query prints ":arch" after a name whose list file has none only for
// a package of a foreign architecture, which exists only when dpkg was told
// of a second one (the "arch" file of its database).
std::unordered_map<std::string, std::string> foreign_qualified_names(const std::string& admindir) {
    std::unordered_map<std::string, std::string> names;
    const auto architectures = read_whole_file(admindir + "/arch");
    // The file names one architecture per line, so fewer than two line ends mean no foreign one,
    // and the much larger status file need not be read.
    if (!architectures || std::count(architectures->begin(), architectures->end(), '\n') < 2) return names;
    const auto status = read_whole_file(admindir + "/status");
    if (!status) return names;
    const std::vector<InstalledPackage> installed = read_installed(*status);
    // dpkg's own architecture is the native one.
    const auto dpkg = std::find_if(installed.begin(), installed.end(),
                                   [](const InstalledPackage& package) { return package.name == "dpkg"; });
    if (dpkg == installed.end()) return names;
    for (const InstalledPackage& package : installed) {
        // A Multi-Arch "same" package already has its architecture in the list file's name, and
        // "all" belongs to no particular one.
        if (package.multiarch_same || package.architecture == "all" || package.architecture.empty() ||
            package.architecture == dpkg->architecture) {
            continue;
        }
        // With dpkg itself at amd64, an i386 package "foo" maps from "foo" to "foo:i386". Names
        // missing from the map are printed as they are.
        names.emplace(package.name, package.name + ":" + package.architecture);
    }
    return names;
}

// "from\nto\npackage\n" per diversion (":" for a local one): the diverting package of each path.
std::unordered_map<std::string, std::string> diverting_packages(const std::string& admindir) {
    std::unordered_map<std::string, std::string> diverters;
    std::ifstream lines(admindir + "/diversions", std::ios::binary);
    std::string from;
    std::string to;
    std::string package;
    // The three reads must stay in this order and succeed together; a record cut short at the end
    // of the file is dropped. A missing file gives an empty map.
    while (std::getline(lines, from) && std::getline(lines, to) && std::getline(lines, package)) {
        // The key is the path before diversion. getline empties the moved-from strings before it
        // fills them again.
        if (package != ":") diverters.emplace(std::move(from), std::move(package));
    }
    return diverters;
}

std::uint64_t modified_ns(const std::string& path) {
    struct stat info {};
    // Zero stands for a failed stat, and stamp() relies on it.
    if (::stat(path.c_str(), &info) != 0) return 0;
    return static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1'000'000'000U +
           static_cast<std::uint64_t>(info.st_mtim.tv_nsec);
}

}  // namespace

std::optional<ConffileSum> parse_conffile_line(std::string_view line) {
    // The blank marks a continuation line; the value on the "Conffiles:" line itself has had its
    // blanks removed and is refused here.
    if (!line.starts_with(' ')) return std::nullopt;
    std::string_view rest = line.substr(1);
    // The flags must go before the last blank is sought. " /etc/my app.conf 0123 obsolete" gives
    // the path "/etc/my app.conf" and the sum "0123"; with the flag left on, "obsolete" would be
    // taken for the sum.
    for (const std::string_view flag : {std::string_view(" obsolete"), std::string_view(" remove-on-upgrade")}) {
        if (rest.ends_with(flag)) rest.remove_suffix(flag.size());
    }
    // A path may hold blanks: the sum is what follows the last one.
    const std::size_t blank = rest.rfind(' ');
    if (blank == std::string_view::npos || !rest.starts_with('/')) return std::nullopt;
    return ConffileSum{std::string(rest.substr(0, blank)), std::string(rest.substr(blank + 1))};
}

// info_dir_ is built from the member because the parameter has been moved from by then. This needs
// admindir_ declared before info_dir_ in the class.
DpkgDatabase::DpkgDatabase(std::string admindir) : admindir_(std::move(admindir)), info_dir_(admindir_ + "/info") {}

std::optional<std::map<std::string, std::vector<std::string>>> DpkgDatabase::owners_of(
    std::span<const std::string> paths) const {
    auto packages = listed_packages(info_dir_);
    if (!packages) return std::nullopt;
    const std::unordered_set<std::string_view> asked(paths.begin(), paths.end());
    // Every list is read, as dpkg-query reads them: side by side, each
    // worker keeping the (path, package) pairs it found.
    using Found = std::vector<std::pair<std::string_view, std::size_t>>;
    // Each thread appends to its own vector, so the hits need no lock; only the failure flag is
    // shared, and it is atomic.
    tbb::enumerable_thread_specific<Found> found;
    std::atomic<bool> unreadable = false;
    tbb::parallel_for(std::size_t{0}, packages->size(), [&](std::size_t index) {
        const auto list = read_whole_file(info_dir_ + "/" + (*packages)[index] + ".list");
        if (!list) {
            unreadable = true;
            // Ends this list only; the other workers go on, and the flag is looked at after all
            // have finished.
            return;
        }
        Found& mine = found.local();
        for (std::size_t start = 0; start < list->size();) {
            const std::size_t end = std::min(list->find('\n', start), list->size());
            const auto hit = asked.find(std::string_view(*list).substr(start, end - start));
            // Stores the view from asked, which points to the caller's string. A view into list
            // would dangle once this iteration ends.
            if (hit != asked.end()) mine.emplace_back(*hit, index);
            start = end + 1;
        }
    });
    // A list that vanished between the listing and the read belongs to a
    // package dpkg is removing: no answer rather than a partial one.
    if (unreadable) return std::nullopt;
    const auto foreign = foreign_qualified_names(admindir_);
    const auto diverters = diverting_packages(admindir_);
    std::map<std::string, std::vector<std::string>> owners;
    // Gives each asked path an entry up front, so one without an owner shows an empty list. A path
    // asked twice gets a single entry and, as asked is a set, no doubled owners.
    for (const std::string& path : paths) owners.try_emplace(path);
    for (const Found& pairs : found) {
        for (const auto& [path, index] : pairs) {
            const std::string& name = (*packages)[index];
            const auto qualified = foreign.find(name);
            owners[std::string(path)].push_back(qualified != foreign.end() ? qualified->second : name);
        }
    }
    for (auto& [path, names] : owners) {
        // The order of hits depends on the folder listing and on thread timing; sorting makes the
        // answer repeatable.
        std::sort(names.begin(), names.end());
        const auto diverter = diverters.find(path);
        if (diverter == diverters.end()) continue;
        const auto first = std::find_if(names.begin(), names.end(), [&](const std::string& name) {
            // Also matches the name without its architecture: "foo:i386" is found for the diverter
            // "foo". Without a ":" the whole name is compared.
            return name == diverter->second || name.substr(0, name.find(':')) == diverter->second;
        });
        // Moves one name to the front and keeps the order of the rest: a, b, c with c diverting
        // becomes c, a, b. If the diverter does not list the path, the sorted order stays.
        if (first != names.end()) std::rotate(names.begin(), first, first + 1);
    }
    return owners;
}

std::optional<std::map<std::string, std::map<std::string, std::string>>> DpkgDatabase::conffile_sums(
    std::span<const std::string> packages) const {
    const auto status = read_whole_file(admindir_ + "/status");
    if (!status) return std::nullopt;
    const std::unordered_set<std::string_view> asked(packages.begin(), packages.end());
    std::map<std::string, std::map<std::string, std::string>> sums;
    std::string name;
    std::string architecture;
    std::map<std::string, std::string> conffiles;
    for_each_stanza(*status, [&](std::string_view field, std::string_view value, bool end) {
        if (end) {
            // Asked by the name dpkg prints: bare, or with ":arch".
            for (std::string key : {name, name + ":" + architecture}) {
                // conffiles is copied, not moved, because both forms of the name may have been
                // asked. A package without recorded sums is absent from the result, and for a
                // repeated key the first stanza counts.
                if (!conffiles.empty() && asked.contains(key)) sums.emplace(std::move(key), conffiles);
            }
            name.clear();
            architecture.clear();
            conffiles.clear();
        } else if (field == "Package") {
            name = value;
        } else if (field == "Architecture") {
            architecture = value;
        } else if (field == "Conffiles") {
            if (auto sum = parse_conffile_line(value)) conffiles.emplace(std::move(sum->path), std::move(sum->md5));
        }
    });
    return sums;
}

std::uint64_t DpkgDatabase::stamp() const {
    const std::uint64_t status = modified_ns(admindir_ + "/status");
    // Zero is kept for "unreadable", whatever the other two times are.
    if (status == 0) return 0;
    std::uint64_t stamp = status;
    // Multiplying before each XOR makes the order of the times matter, and unsigned overflow
    // simply wraps. Times 2 and 3 give 2000006 ^ 3 = 2000005 after the first step. The result is
    // no longer a time, so it can only be compared for equality. A path that cannot be read enters
    // as zero.
    for (const std::string& path : {info_dir_, admindir_ + "/diversions"}) stamp = stamp * 1'000'003U ^ modified_ns(path);
    return stamp;
}

}  // namespace velmor::security
