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
};

// Runs the package tools through one ProcessRunner: absolute paths, an argv,
// LC_ALL=C, paths and package names after "--". A run that cannot start or
// times out counts as no answer. The batch forms cost one run of each tool per
// 1,000 arguments and give the same per-path answers as one path at a time.
// apt's list of archives is read once per object: each scan or assessment
// makes its own, so a long-running program still sees what `apt update`
// changed. Safe to share between threads.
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
    [[nodiscard]] const ArchiveIndex& archive_index();
    void assign_authorities(std::vector<CodeSignatureCheck>& checks, const std::vector<std::string>& packages);
    [[nodiscard]] CodeSignatureCheck check_store_program(const std::string& resolved_path);

    std::shared_ptr<support::ProcessRunner> runner_;
    PackageToolOptions options_;
    std::mutex mutex_;  // guards info_dir_
    std::optional<std::string> info_dir_;
    std::mutex index_mutex_;  // held while the archive list is first read, so it is read once
    std::unique_ptr<ArchiveIndex> archive_index_;
};

}  // namespace velmor::security
