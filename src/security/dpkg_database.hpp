// src/security/dpkg_database.hpp: dpkg's own database read in place (the
// admindir of dpkg(1)): which packages list a file (info/<package>.list), the
// diversions, and the configuration-file sums of the status file. It gives the
// answers dpkg-query gives without starting it: a dpkg-query run reads the
// same files, and costs a process and all of them per question.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::security {

// One line of a Conffiles field: " /etc/x <md5>[ obsolete| remove-on-upgrade]".
struct ConffileSum {
    std::string path;
    std::string md5;
};
[[nodiscard]] std::optional<ConffileSum> parse_conffile_line(std::string_view line);

class DpkgDatabase {
public:
    explicit DpkgDatabase(std::string admindir = "/var/lib/dpkg");

    [[nodiscard]] const std::string& info_dir() const noexcept { return info_dir_; }

    // The packages that list each asked path, under the names dpkg-query
    // prints (":arch" for a package of several architectures or a foreign
    // one); a path no package lists has an empty list. The package that
    // diverts a path comes first, as dpkg lists it. Nullopt when the info
    // folder cannot be listed: then nothing is known.
    [[nodiscard]] std::optional<std::map<std::string, std::vector<std::string>>> owners_of(
        std::span<const std::string> paths) const;

    // Package -> conffile path -> the MD5 dpkg recorded at installation, for
    // the asked packages it knows (as named by owners_of, with or without
    // ":arch"). Nullopt when the status file cannot be read.
    [[nodiscard]] std::optional<std::map<std::string, std::map<std::string, std::string>>> conffile_sums(
        std::span<const std::string> packages) const;

    // Changes whenever dpkg installs, removes or diverts anything: the
    // modification times of the status file, the info folder and the
    // diversions. Zero when the status file cannot be read.
    [[nodiscard]] std::uint64_t stamp() const;

private:
    std::string admindir_;
    std::string info_dir_;
};

}  // namespace velmor::security
