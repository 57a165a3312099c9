// A dpkg database of the test's own, which the real dpkg-query reads through
// --admindir: one package, "velmor-fixture", that installed files below a
// temporary folder. Plain files get a line of its md5sums, configuration
// files (conffiles) a sum in its status, as dpkg records them.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/replaying_runner.hpp"
#include "filesystem/file_compare.hpp"
#include "security/program_trust.hpp"
#include "support/process_runner.hpp"
#include "support/temp_home.hpp"

namespace velmor::testing {

inline constexpr std::string_view kFixturePackage = "velmor-fixture";

class DpkgFixture {
public:
    explicit DpkgFixture(std::string admindir) : admindir_(std::move(admindir)) {
        std::filesystem::create_directories(admindir_ + "/info");
        std::filesystem::create_directories(admindir_ + "/updates");
    }

    // Writes `content` at `path` and records it as installed by the package.
    void install(const std::string& path, const std::string& content, bool conffile) {
        write_file(path, content);
        const std::string sum = filesystem::md5_file_hex(path).value();
        (conffile ? conffiles_ : files_).push_back({path, sum});
        save();
    }

    [[nodiscard]] security::PackageToolOptions options() const {
        security::PackageToolOptions options;
        options.dpkg_admindir = admindir_;
        return options;
    }

private:
    struct Installed {
        std::string path;
        std::string md5;
    };

    void save() const {
        std::string status = "Package: " + std::string(kFixturePackage) +
                             "\nStatus: install ok installed\nPriority: optional\nSection: misc\n"
                             "Maintainer: Nobody <nobody@example.org>\nArchitecture: all\nVersion: 1.0\n";
        if (!conffiles_.empty()) status += "Conffiles:\n";
        for (const Installed& file : conffiles_) status += " " + file.path + " " + file.md5 + "\n";
        status += "Description: files of the test\n\n";
        write_file(admindir_ + "/status", status);
        std::string list = "/.\n";
        std::string md5sums;
        for (const std::vector<Installed>* installed : {&files_, &conffiles_}) {
            for (const Installed& file : *installed) list += file.path + "\n";
        }
        for (const Installed& file : files_) md5sums += file.md5 + "  " + file.path.substr(1) + "\n";
        write_file(admindir_ + "/info/" + std::string(kFixturePackage) + ".list", list);
        write_file(admindir_ + "/info/" + std::string(kFixturePackage) + ".md5sums", md5sums);
    }

    std::string admindir_;
    std::vector<Installed> files_;
    std::vector<Installed> conffiles_;
};

// dpkg-query and dpkg run for real (on the fixture's database); apt answers
// from its recordings, which name the package's archive "Debian".
class FixturePackageTools final : public support::ProcessRunner {
public:
    FixturePackageTools() {
        archive_->add_fixture("apt-get/indextargets");
        archive_->add_fixture("apt-cache/policy_archive", {{"coreutils", std::string(kFixturePackage)}});
    }
    error::Result<support::ProcessOutcome> run(const support::ProcessRequest& request) override {
        const bool dpkg = request.argv.front() == "/usr/bin/dpkg-query" || request.argv.front() == "/usr/bin/dpkg";
        return dpkg ? real_->run(request) : archive_->run(request);
    }

private:
    std::shared_ptr<support::ProcessRunner> real_ = support::new_process_runner();
    std::shared_ptr<ReplayingRunner> archive_ = std::make_shared<ReplayingRunner>();
};

}  // namespace velmor::testing
