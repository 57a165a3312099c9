// src/security/program_trust.hpp: who stands behind a program file. On Linux
// the package system answers (see linux_homes.hpp): a file dpkg installed and
// whose MD5 still fits its package's seal (its md5sums line, or for a
// configuration file the sum dpkg recorded at installation) is "valid", with
// the archive that ships the package as its authority; a file no package owns
// is "unsigned".
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::support {
class ProcessRunner;
}

namespace velmor::security {

class DpkgDatabase;

enum class SignatureStatus { Valid, Invalid, Unsigned, Unknown };

struct CodeSignatureCheck {
    SignatureStatus status = SignatureStatus::Unknown;
    std::optional<std::string> authority;  // the archive's Origin, a Flatpak remote or a Snap publisher
};

// In this order: the JSON writers and the label table index by it.
enum class SignatureTrust { Apple, Identified, AdHoc, Unsigned, Invalid, Unknown, Missing, NotCode };

[[nodiscard]] std::string_view signature_status_name(SignatureStatus status) noexcept;
// The lower-case JSON name ("apple", "ad_hoc" ...).
[[nodiscard]] std::string_view trust_name(SignatureTrust trust) noexcept;
// The label the user reads, in its Linux wording ("System vendor" for apple).
[[nodiscard]] std::string_view trust_label(SignatureTrust trust) noexcept;

// Pure. `system_vendor` is the distribution's name (read_system_vendor): an
// authority equal to it is `apple`, any other `identified`.
[[nodiscard]] SignatureTrust classify_signature_trust(const CodeSignatureCheck& check,
                                                      std::string_view system_vendor) noexcept;

// "Vendor:" of the dpkg origins file (deb-origin(5)); nullopt when unreadable.
[[nodiscard]] std::optional<std::string> read_system_vendor(const std::string& origins_file = "/etc/dpkg/origins/default");

// What the first run (dpkg-query --search) says of one program file.
struct PackageOwnership {
    enum class Kind {
        Owned,     // a package installed it (or an app store holds it: `packages` is empty)
        NotOwned,  // nothing installed it: unsigned
        NoAnswer,  // the path does not resolve, or the tool gave no usable answer
    };
    Kind kind = Kind::NoAnswer;
    std::string resolved_path;  // after every link
    std::string dpkg_path;      // the name dpkg lists the file under (maybe the /usr-merge alias)
    std::vector<std::string> packages;  // in dpkg's order (a diverting package first)
};

// What dpkg's database says of one installed package.
struct PackageFacts {
    std::string version;
    std::optional<std::uint64_t> installed_size_kib;  // Installed-Size, in KiB; absent when dpkg has none
};

// Test seams; production uses the defaults.
struct PackageToolOptions {
    std::optional<std::string> dpkg_admindir;  // dpkg's --admindir (a copy of its database)
    std::vector<std::string> apt_options;      // "-o", "Name=value" pairs for apt-cache and apt-get
    std::string snap_root = "/snap";           // where snapd mounts each snap
    std::chrono::milliseconds timeout{120'000};
    // Read dpkg's database in place for owners, md5sums and conffiles
    // (dpkg-query only when it cannot be read); false asks dpkg-query for
    // everything, as tests that replay its answers need.
    bool read_dpkg_database = true;
    std::string apt_lists = "/var/lib/apt/lists";  // what `apt update` rewrites
    // Where apt's answers (the archives, and each package's) are kept between
    // runs of the program, with what they depend on; none keeps them in memory only.
    std::optional<std::string> apt_answers_file;
};

// Reads dpkg's database, and runs the package tools through one
// ProcessRunner: absolute paths, an argv, LC_ALL=C, paths and package names
// after "--". A run that cannot start or times out counts as no answer. The
// batch forms cost one run of each tool per 1,000 arguments and give the same
// per-path answers as one path at a time. The answers are kept: a program
// file's check while the file (device, inode, size, modification and change
// times), dpkg's database and apt's lists and sources stay the same; apt's
// list of archives and each package's archives while apt's lists, its sources
// and dpkg's status stay the same. One object serves the whole program. Safe
// to share between threads.
class ProgramTrust {
public:
    explicit ProgramTrust(std::shared_ptr<support::ProcessRunner> runner, PackageToolOptions options = {});
    ~ProgramTrust();
    ProgramTrust(const ProgramTrust&) = delete;
    ProgramTrust& operator=(const ProgramTrust&) = delete;

    // The first run alone, for each path in order.
    [[nodiscard]] std::vector<PackageOwnership> find_owners(std::span<const std::string> paths);
    // The dpkg package that installed `path` (links followed): the first of
    // find_owners' list. None when no package did, or the tool gave no answer.
    [[nodiscard]] std::optional<std::string> package_of(const std::string& path);
    // Version and size of each named package (as find_owners names it, with
    // or without ":arch"), one dpkg-query --show run per 1,000 names. A name
    // dpkg does not know, or whose run gave no answer, is missing from the map.
    [[nodiscard]] std::map<std::string, PackageFacts> describe_packages(std::span<const std::string> packages);
    // The whole check for each path in order; "unsigned" runs nothing after the first run.
    [[nodiscard]] std::vector<CodeSignatureCheck> verify_code_signatures(std::span<const std::string> paths);
    [[nodiscard]] CodeSignatureCheck verify_code_signature(const std::string& path);
    // dpkg --verify of one package: true when a file that is not a conffile no
    // longer fits its MD5; nullopt when the tool gave no answer.
    [[nodiscard]] std::optional<bool> package_files_changed(const std::string& package);

private:
    struct ArchiveIndex;
    struct Memory;
    [[nodiscard]] std::vector<std::string> dpkg_argv(std::string_view action) const;
    [[nodiscard]] std::vector<std::string> apt_argv(std::string_view tool, std::string_view action) const;
    [[nodiscard]] std::optional<std::string> run_tool(std::vector<std::string> argv, bool allow_exit_one = false);
    [[nodiscard]] std::map<std::string, std::vector<std::string>> search_owners(const std::vector<std::string>& paths);
    [[nodiscard]] SignatureStatus check_seal(const PackageOwnership& owner, std::string& sealing_package);
    // Package -> conffile path -> recorded MD5, one dpkg-query --show run per 1,000 packages.
    [[nodiscard]] std::map<std::string, std::map<std::string, std::string>> conffile_sums(
        const std::vector<std::string>& packages);
    void check_conffiles(const std::vector<PackageOwnership>& owners, std::vector<CodeSignatureCheck>& checks,
                         std::vector<std::string>& packages);
    [[nodiscard]] std::optional<std::string> md5sums_path(const std::string& package);
    [[nodiscard]] std::shared_ptr<const ArchiveIndex> archive_index(std::uint64_t apt_stamp);
    void assign_authorities(std::vector<CodeSignatureCheck>& checks, const std::vector<std::string>& packages,
                            std::uint64_t apt_stamp);
    [[nodiscard]] CodeSignatureCheck check_store_program(const std::string& resolved_path);
    [[nodiscard]] std::vector<CodeSignatureCheck> check_programs(std::span<const std::string> paths,
                                                                 std::uint64_t apt_stamp);
    [[nodiscard]] std::uint64_t apt_stamp() const;
    void load_apt_answers(std::uint64_t apt_stamp);
    void save_apt_answers(std::uint64_t apt_stamp);

    std::shared_ptr<support::ProcessRunner> runner_;
    PackageToolOptions options_;
    std::unique_ptr<DpkgDatabase> database_;  // null when dpkg-query answers everything
    std::mutex mutex_;  // guards info_dir_
    std::optional<std::string> info_dir_;
    std::unique_ptr<Memory> memory_;  // the answers kept between calls
};

// The program's one check for the tools `runner` starts (the app state's
// runner): the network view, the startup list and the scans share it and its
// kept answers. Made on first use, with apt's answers kept in the user's
// cache folder between runs, or with the options set below for the runner.
[[nodiscard]] std::shared_ptr<ProgramTrust> shared_program_trust(const std::shared_ptr<support::ProcessRunner>& runner);
// For tests that swap the runner: the options its shared check is made with.
void set_shared_program_trust_options(const std::shared_ptr<support::ProcessRunner>& runner, PackageToolOptions options);

}  // namespace velmor::security
