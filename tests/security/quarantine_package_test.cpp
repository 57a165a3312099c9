// A file an installed package owns is never quarantined: the command refuses
// it with the package's name and moves nothing.
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/replaying_runner.hpp"
#include "security/dpkg_fixture.hpp"
#include "security/quarantine_fixture.hpp"
#include "support/paths.hpp"
#include "support/time.hpp"

namespace velmor::security {
namespace {

using nlohmann::json;

// Through the command, with the package system's answer recorded: the path
// the command asks about is the finding's, links resolved.
TEST_F(QuarantineTest, TheCommandRefusesAPackagesFileAndLeavesItInPlace) {
    const std::string owned = write("Downloads/owned.sh", "#!/bin/sh\n");
    const std::string resolved = support::real_path(owned).value();
    auto runner = std::make_shared<testing::ReplayingRunner>();
    runner->add({{"/usr/bin/dpkg-query", "--search", "--", resolved}, 0, "velmor-fixture: " + resolved + "\n", ""});
    app.state->process_runner = runner;
    PackageToolOptions replayed_dpkg;
    replayed_dpkg.read_dpkg_database = false;
    set_shared_program_trust_options(runner, replayed_dpkg);
    const json detection = finding(owned, "owned-finding", "suspicious");
    insert_findings("scan-1", support::now_rfc3339(), json::array({detection}));

    const json refused = invoke_error("quarantine_file", {{"detectionId", "owned-finding"}});
    EXPECT_EQ(refused["kind"], "QuarantineFailed");
    EXPECT_EQ(refused["message"],
              quarantine_message("this file belongs to the installed package velmor-fixture; reinstall or remove the "
                                 "package instead of quarantining the file"));
    EXPECT_EQ(testing::read_text(owned), "#!/bin/sh\n");
    EXPECT_EQ(record_count(), 0);
    EXPECT_EQ(runner->calls_of("/usr/bin/dpkg-query"), 1U);
}

// With the real dpkg-query on a database of the test's own: its file is
// refused, a file beside it that no package owns is quarantined.
TEST_F(QuarantineTest, OnlyTheFileThePackageInstalledIsRefused) {
    testing::DpkgFixture dpkg(app.home.path() + "/dpkg");
    const std::string owned = home_path("Downloads/owned.conf");
    dpkg.install(owned, "setting=1\n", true);
    const std::string unowned = write("Downloads/unowned.bin");
    insert_findings("scan-1", support::now_rfc3339(),
                    json::array({finding(owned, "owned-finding"), finding(unowned, "unowned-finding")}));
    ProgramTrust trust(support::new_process_runner(), dpkg.options());
    QuarantineContext with_packages = context();
    with_packages.package_owner = [&](const std::string& path) { return trust.package_of(path); };

    const auto refused = quarantine_file(with_packages, "owned-finding");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, error::ErrorKind::QuarantineFailed);
    EXPECT_TRUE(testing::path_exists(owned));
    const auto taken = quarantine_file(with_packages, "unowned-finding");
    ASSERT_TRUE(taken) << taken.error().message;
    EXPECT_FALSE(testing::path_exists(unowned));
    EXPECT_EQ(record_count(), 1);
}

}  // namespace
}  // namespace velmor::security
