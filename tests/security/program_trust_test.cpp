// Program trust from the package system: recorded answers of the real tools
// through one table, then the real tools on this machine's own state.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "fakes/replaying_runner.hpp"
#include "filesystem/file_compare.hpp"
#include "security/dpkg_database.hpp"
#include "security/dpkg_fixture.hpp"
#include "security/program_trust.hpp"
#include "support/process.hpp"
#include "support/process_runner.hpp"
#include "support/temp_home.hpp"

namespace velmor::security {
namespace {

// For the tests that replay dpkg-query's recorded answers.
PackageToolOptions replayed_dpkg() {
    PackageToolOptions options;
    // With the database read in place, ownership would come from this machine's own dpkg files and
    // the recorded answers would never be asked for. Switching it off sends each ownership
    // question through the runner.
    options.read_dpkg_database = false;
    return options;
}

using Replacements = std::vector<std::pair<std::string, std::string>>;

// The apt configuration the local archives were recorded with (capture.py).
const std::vector<std::string> kLocalArchives{
    "-o", "Dir::Etc::sourcelist=/tmp/velmor-capture/sources.list",
    "-o", "Dir::Etc::sourceparts=/tmp/velmor-capture/sources.list.d",
    "-o", "Dir::State::Lists=/tmp/velmor-capture/lists",
    "-o", "Dir::Cache=/tmp/velmor-capture/cache",
    "-o", "Dir::State::status=/tmp/velmor-capture/dpkg/status"};

// Falls back to an empty string, so a table row still runs to its end on a machine whose vendor
// cannot be read.
std::string system_vendor() { return read_system_vendor().value_or(""); }

// The sum is taken from the ls installed on this machine when the test runs, so a Fits line agrees
// with it whichever coreutils version is there.
std::string md5_of_ls() { return filesystem::md5_file_hex("/usr/bin/ls").value(); }

// What a package's md5sums file holds for the file under test.
enum class Seal { Fits, Differs, NoLine };

struct TrustRow {
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores and must be unique among the rows.
    const char* name;
    // Each recording comes with pairs of text to find and text to put in its place, which lets one
    // recording serve several packages.
    std::vector<std::pair<std::string, Replacements>> fixtures;
    std::vector<std::pair<std::string, Seal>> md5sums;  // package -> its line for bin/ls (or usr/bin/ls)
    // Paths in an md5sums file have no leading slash. The default is bin/ls while the checked path
    // is /usr/bin/ls, so most rows also need the two names of a merged /usr to be taken as one
    // file. The diversion row lists usr/bin/ls directly.
    std::string md5_path = "bin/ls";
    // Must be true for rows that replay indextargets_local, because those runs were recorded with
    // the options in kLocalArchives.
    bool local_archives = false;
    // An absolute path is checked as it stands. One that starts with data/, snap/ or home/ is
    // created below the test's own home first.
    std::string path = "/usr/bin/ls";
    SignatureStatus status;
    std::optional<std::string> authority;
    SignatureTrust trust;
    std::string_view label;
};

class TrustTable : public ::testing::TestWithParam<TrustRow> {
protected:
    // Fresh for each row, so the md5sums files, the flatpak data and the snap folder of one row
    // cannot reach another.
    testing::TempHome home;
};

// In the rows, "coreutils" of a recorded answer may stand for another package,
// and "{info}" for a folder of the test's own that stands for dpkg's info/.
TEST_P(TrustTable, GivesStatusAuthorityTrustAndLabel) {
    const TrustRow& row = GetParam();
    const std::string info_dir = home.path() + "/info";
    std::filesystem::create_directories(info_dir);
    for (const auto& [package, seal] : row.md5sums) {
        // A line for an unrelated file comes first, so even a NoLine package has an md5sums file
        // with something in it. What that row tests is a missing line, not a missing or empty
        // file.
        std::string lines = "0123456789abcdef0123456789abcdef  usr/share/doc/" + package + "/copyright\n";
        if (seal == Seal::Fits) lines += md5_of_ls() + "  " + row.md5_path + "\n";
        // Thirty-two zeros have the length of a real md5 sum, so the line reads as well formed and
        // fails only when compared with the sum of ls.
        if (seal == Seal::Differs) lines += std::string(32, '0') + "  " + row.md5_path + "\n";
        testing::write_file(info_dir + "/" + package + ".md5sums", lines);
    }
    // Points the user's data folder into the test's home, so a row path such as
    // data/flatpak/app/... lies in what counts as the user's flatpak folder. It is set before
    // ProgramTrust is built and stays in force until the test ends.
    const testing::ScopedEnv data_home("XDG_DATA_HOME", home.path() + "/data");
    std::string path = row.path;
    // At most one prefix applies: once the path has been rewritten it begins with the home folder,
    // so later prefixes no longer match. For example, snap/firefox/3358/... becomes
    // <home>/snap/firefox/3358/..., which lies below the snap_root set further down.
    for (const std::string_view prefix : {"data/", "snap/", "home/"}) {
        if (path.starts_with(prefix)) {
            path = home.path() + "/" + path;
            // The literal is split because a hex escape takes in every hex digit that follows.
            // Written as one piece, \x7fELF would swallow the E as well.
            testing::write_file(path, "\x7f" "ELF");
        }
    }
    auto runner = std::make_shared<testing::ReplayingRunner>();
    for (const auto& [fixture, replacements] : row.fixtures) {
        // The row is a shared constant and the placeholders depend on this test's home, so they
        // are filled in on a copy.
        Replacements with_home = replacements;
        for (auto& [from, to] : with_home) {
            // Braces are repetition marks in a regular expression and have to be escaped. A
            // replacement of /var/lib/dpkg/info by {info} thus ends up naming info_dir, and the
            // replayed control-path answer leads to the md5sums files written above.
            to = std::regex_replace(to, std::regex("\\{info\\}"), info_dir);
            to = std::regex_replace(to, std::regex("\\{home\\}"), home.path() + "/home");
        }
        runner->add_fixture(fixture, with_home);
    }
    PackageToolOptions options;
    if (row.local_archives) options.apt_options = kLocalArchives;
    options.snap_root = home.path() + "/snap";
    options.read_dpkg_database = false;
    ProgramTrust trust(runner, options);

    const CodeSignatureCheck check = trust.verify_code_signature(path);
    // Names are compared instead of enum values so that a failure prints readable words.
    EXPECT_EQ(signature_status_name(check.status), signature_status_name(row.status));
    EXPECT_EQ(check.authority, row.authority);
    // The level depends on the machine's vendor as well as on the check. In the rows a valid check
    // by Debian is expected to give Apple, one by Example Vendor gives Identified, and one with no
    // authority gives AdHoc. The Debian rows therefore need a machine whose own vendor is Debian.
    const SignatureTrust level = classify_signature_trust(check, system_vendor());
    EXPECT_EQ(trust_name(level), trust_name(row.trust));
    EXPECT_EQ(trust_label(level), row.label);
    // Among the rows only not_owned gets here. Once dpkg-query has said that no package owns the
    // file, there is no package to ask apt about.
    if (row.status == SignatureStatus::Unsigned) {
        EXPECT_EQ(runner->calls().size(), 1U);  // nothing after the first run
    }
}

const Replacements kNone{};

// Neighbouring rows differ in one thing. Differs makes the file Invalid although its authority is
// still Debian, while NoLine leaves the status Unknown and the trust at System vendor. In the
// diversion row the sum fits only for postgresql-common and differs for libpq-dev, so Valid shows
// that the diverting package's sum was used. The tool_missing row has no recordings, so no run can
// start and the result is Unknown, not Unsigned.
INSTANTIATE_TEST_SUITE_P(
    RecordedTools, TrustTable,
    ::testing::Values(
        TrustRow{"vendor",
                 {{"dpkg-query/search_owned", kNone}, {"dpkg-query/control_path", kNone},
                  {"apt-cache/policy_archive", kNone}, {"apt-get/indextargets", kNone}},
                 {}, "bin/ls", false, "/usr/bin/ls", SignatureStatus::Valid, "Debian", SignatureTrust::Apple, "System vendor"},
        TrustRow{"replaced_version",
                 {{"dpkg-query/search_owned", {{"coreutils", "appstream"}}},
                  {"dpkg-query/control_path", {{"/var/lib/dpkg/info", "{info}"}, {"coreutils", "appstream"}}},
                  {"apt-cache/policy_replaced_version", kNone}, {"apt-get/indextargets", kNone}},
                 {{"appstream", Seal::Fits}}, "bin/ls", false, "/usr/bin/ls", SignatureStatus::Valid, "Debian",
                 SignatureTrust::Apple, "System vendor"},
        TrustRow{"third_party_archive",
                 {{"dpkg-query/search_owned", {{"coreutils", "velmor-sample"}}},
                  {"dpkg-query/control_path", {{"/var/lib/dpkg/info", "{info}"}, {"coreutils", "velmor-sample"}}},
                  {"apt-cache/policy_third_party", kNone}, {"apt-get/indextargets_local", kNone}},
                 {{"velmor-sample", Seal::Fits}}, "bin/ls", true, "/usr/bin/ls", SignatureStatus::Valid,
                 "Example Vendor", SignatureTrust::Identified, "Identified developer"},
        TrustRow{"local_only",
                 {{"dpkg-query/search_owned", {{"coreutils", "velmor-local-tool"}}},
                  {"dpkg-query/control_path", {{"/var/lib/dpkg/info", "{info}"}, {"coreutils", "velmor-local-tool"}}},
                  {"apt-cache/policy_local_only", kNone}, {"apt-get/indextargets_local", kNone}},
                 {{"velmor-local-tool", Seal::Fits}}, "bin/ls", true, "/usr/bin/ls", SignatureStatus::Valid,
                 std::nullopt, SignatureTrust::AdHoc, "Signed, but anonymously"},
        TrustRow{"untrusted_archive",
                 {{"dpkg-query/search_owned", {{"coreutils", "velmor-untrusted"}}},
                  {"dpkg-query/control_path", {{"/var/lib/dpkg/info", "{info}"}, {"coreutils", "velmor-untrusted"}}},
                  {"apt-cache/policy_untrusted", kNone}, {"apt-get/indextargets_local", kNone}},
                 {{"velmor-untrusted", Seal::Fits}}, "bin/ls", true, "/usr/bin/ls", SignatureStatus::Valid,
                 std::nullopt, SignatureTrust::AdHoc, "Signed, but anonymously"},
        TrustRow{"mismatch",
                 {{"dpkg-query/search_owned", kNone},
                  {"dpkg-query/control_path", {{"/var/lib/dpkg/info", "{info}"}}},
                  {"apt-cache/policy_archive", kNone}, {"apt-get/indextargets", kNone}},
                 {{"coreutils", Seal::Differs}}, "bin/ls", false, "/usr/bin/ls", SignatureStatus::Invalid, "Debian",
                 SignatureTrust::Invalid, "Signature does not match"},
        TrustRow{"no_md5sums_line",
                 {{"dpkg-query/search_owned", kNone},
                  {"dpkg-query/control_path", {{"/var/lib/dpkg/info", "{info}"}}},
                  {"apt-cache/policy_archive", kNone}, {"apt-get/indextargets", kNone}},
                 {{"coreutils", Seal::NoLine}}, "bin/ls", false, "/usr/bin/ls", SignatureStatus::Unknown, "Debian",
                 SignatureTrust::Apple, "System vendor"},
        TrustRow{"diversion",
                 {{"dpkg-query/search_diversion", {{"pg_config", "ls"}}},
                  {"dpkg-query/control_path", {{"/var/lib/dpkg/info", "{info}"}, {"coreutils", "postgresql-common"}}},
                  {"apt-cache/policy_archive", {{"coreutils", "postgresql-common"}}},
                  {"apt-get/indextargets", kNone}},
                 {{"postgresql-common", Seal::Fits}, {"libpq-dev", Seal::Differs}}, "usr/bin/ls", false,
                 "/usr/bin/ls", SignatureStatus::Valid, "Debian", SignatureTrust::Apple, "System vendor"},
        TrustRow{"not_owned",
                 {{"dpkg-query/search_not_owned", {{"/tmp/velmor-capture/home", "{home}"}}}}, {}, "bin/ls", false,
                 "home/a.out", SignatureStatus::Unsigned, std::nullopt, SignatureTrust::Unsigned, "Not signed"},
        TrustRow{"tool_missing", {}, {}, "bin/ls", false, "/usr/bin/ls", SignatureStatus::Unknown, std::nullopt,
                 SignatureTrust::Unknown, "Could not be verified"},
        TrustRow{"flatpak",
                 {{"flatpak/info_origin_user", kNone}}, {}, "bin/ls", false,
                 "data/flatpak/app/org.example.Editor/x86_64/stable/0123/files/bin/editor", SignatureStatus::Valid,
                 "example-repo", SignatureTrust::Identified, "Identified developer"},
        TrustRow{"snap",
                 {{"snap/list_publisher", kNone}}, {}, "bin/ls", false, "snap/firefox/3358/usr/lib/firefox/firefox",
                 SignatureStatus::Valid, "mozilla", SignatureTrust::Identified, "Identified developer"}),
    [](const auto& info) { return std::string(info.param.name); });

// Names that a glob, an option parser or a line-based reader could take for
// something else; each reaches dpkg-query as one escaped argument.
const std::vector<std::string> kAwkwardNames{"a*b", "q?", "[x]", "back\\slash", "-rf", "line\nfeed", "\xff\xfe"};

std::string escaped(const std::string& path) {
    std::string pattern;
    for (const char c : path) {
        // The set is four characters: star, question mark, opening bracket and backslash. A
        // closing bracket means nothing to a glob without an opening one, so [x] becomes \[x].
        // Line feeds and bytes that are not UTF-8 pass through unchanged.
        if (std::string_view("*?[\\").find(c) != std::string_view::npos) pattern.push_back('\\');
        pattern.push_back(c);
    }
    return pattern;
}

// A file of each name in the home folder, by path in the names' order.
std::vector<std::string> write_home_files(const testing::TempHome& home, const std::vector<std::string>& names) {
    std::vector<std::string> paths;
    for (const std::string& name : names) {
        paths.push_back(home.path() + "/" + name);
        // The file has to exist: a path with nothing there is answered Unknown, not Unsigned,
        // which would hide what these tests look for.
        testing::write_file(paths.back(), "x");
    }
    return paths;
}

// The one --search run the paths go out in: sorted and escaped; no answer yet.
testing::RecordedRun search_run(std::vector<std::string> paths) {
    // Sorting works on the function's own copy, so the caller's order stays. It has to come before
    // escaping, since the added backslashes change the order: a*b sorts before aZ, but a\*b sorts
    // after it.
    std::sort(paths.begin(), paths.end());
    // The "--" ends the options, so whatever follows is read as a pattern.
    testing::RecordedRun run{{"/usr/bin/dpkg-query", "--search", "--"}, 0, "", ""};
    for (const std::string& path : paths) run.argv.push_back(escaped(path));
    return run;
}

TEST(AwkwardPaths, GoOutEscapedInOneRunAndOnlyAnAnswerForTheExactPathCounts) {
    testing::TempHome home;
    const std::vector<std::string> paths = write_home_files(home, kAwkwardNames);
    testing::RecordedRun answer = search_run(paths);
    for (const std::string& path : paths) {
        // Near misses only: another file, a diversion line, the path inside a longer one.
        answer.out += "coreutils: " + path + "-old\n";
        // The text after the first ": " is exactly the path here, so a reader that split the line
        // without looking at its start would take "diversion by coreutils from" for a package.
        answer.out += "diversion by coreutils from: " + path + "\n";
        // This line ends with the wanted path, so comparing only the end of a line would wrongly
        // make coreutils the owner.
        answer.out += "coreutils: /srv" + path + "\n";
    }
    auto runner = std::make_shared<testing::ReplayingRunner>();
    runner->add(answer);
    ProgramTrust trust(runner, replayed_dpkg());
    // Unsigned, not Unknown, is right here: the run did start and answer, and none of its lines
    // names the path itself.
    for (const CodeSignatureCheck& check : trust.verify_code_signatures(paths)) {
        EXPECT_EQ(check.status, SignatureStatus::Unsigned);
    }
    ASSERT_EQ(runner->calls().size(), 1U);
    // Comparing the whole argument list checks the order, the escaping and that all the awkward
    // names went out together.
    EXPECT_EQ(runner->calls().front(), answer.argv);
}

// The answer of an owned path is its own line's whatever the path holds: ": "
// (read after the package list), a line feed (the line runs on), or the
// package list of a longer path on an earlier line; an unfinished last line answers nothing.
TEST(AwkwardPaths, AnOwnedPathGetsTheListOfItsOwnLine) {
    testing::TempHome home;
    const auto paths = write_home_files(home, {"colon: space", "line\nfeed", "plain", "unfinished"});
    testing::RecordedRun answer = search_run(paths);
    // The first line names gamma but is a diversion, so paths[0] must get alpha from the third.
    // The second holds paths[2] only as the start of a longer name, so alpha must not be taken for
    // it and delta must. In "beta, gamma:amd64: " the colon before amd64 has no space after it and
    // does not end the list. The last line has no line feed, so epsilon must not count.
    answer.out = "diversion by gamma from: " + paths[0] + "\n" + "alpha: " + paths[2] + "-old\n" + "alpha: " + paths[0] +
                 "\n" + "beta, gamma:amd64: " + paths[1] + "\n" + "delta: " + paths[2] + "\n" + "epsilon: " + paths[3];
    auto runner = std::make_shared<testing::ReplayingRunner>();
    runner->add(answer);
    ProgramTrust trust(runner, replayed_dpkg());
    const auto owners = trust.find_owners(paths);
    // Owners come back in the order of the paths given, which the indexes below rely on.
    ASSERT_EQ(owners.size(), 4U);
    EXPECT_EQ(owners[0].packages, (std::vector<std::string>{"alpha"}));
    EXPECT_EQ(owners[1].packages, (std::vector<std::string>{"beta", "gamma:amd64"}));
    EXPECT_EQ(owners[2].packages, (std::vector<std::string>{"delta"}));
    // A cut-off line leaves the path NotOwned and not NoAnswer, because the run as a whole did
    // give an answer.
    EXPECT_EQ(owners[3].kind, PackageOwnership::Kind::NotOwned);
    EXPECT_EQ(runner->calls().size(), 1U);
}

// dpkg prints ":arch" only for a package of several architectures; a name it
// does not know is left out while the others of its run still count.
TEST(DescribePackages, ReadsVersionAndSizeOfEachNameAsAsked) {
    auto runner = std::make_shared<testing::ReplayingRunner>(
        std::vector<std::string>{"dpkg-query/show_two_packages", "dpkg-query/show_not_installed"});
    ProgramTrust trust(runner, replayed_dpkg());
    // The repeated dpkg must neither add a second entry nor change the run, which has to match the
    // recording.
    const std::vector<std::string> two{"libc6:amd64", "dpkg", "dpkg"};
    const auto facts = trust.describe_packages(two);
    ASSERT_EQ(facts.size(), 2U);
    // Facts are looked up by the name as it was asked for, so libc6 keeps its :amd64 while dpkg
    // has none.
    EXPECT_EQ(facts.at("dpkg").version, "1.21.22");
    EXPECT_EQ(facts.at("dpkg").installed_size_kib, 6409U);
    EXPECT_EQ(facts.at("libc6:amd64").version, "2.36-9+deb12u14");
    const std::vector<std::string> with_absent{"velmor-absent", "dpkg"};
    const auto partial = trust.describe_packages(with_absent);
    EXPECT_EQ(partial.size(), 1U);
    EXPECT_TRUE(partial.contains("dpkg"));
    const std::vector<std::string> unrecorded{"bash"};
    EXPECT_TRUE(trust.describe_packages(unrecorded).empty());  // the run could not start
    // Each call to describe_packages makes a single run, and the one for bash is counted although
    // it could not start.
    EXPECT_EQ(runner->calls_of("/usr/bin/dpkg-query"), 3U);
}

TEST(ToolRuns, ARunThatTimedOutCountsAsNotStartedWhateverItPrinted) {
    testing::RecordedRun search = testing::load_recorded_run("dpkg-query/search_owned");
    // Only this flag differs from the recording, in which the file has an owner. Output that would
    // otherwise settle the question must be dropped, as it may have been cut short.
    search.timed_out = true;
    auto runner = std::make_shared<testing::ReplayingRunner>();
    runner->add(search);
    ProgramTrust trust(runner, replayed_dpkg());
    const CodeSignatureCheck check = trust.verify_code_signature("/usr/bin/ls");
    EXPECT_EQ(check.status, SignatureStatus::Unknown);
    EXPECT_FALSE(check.authority);
    // NoAnswer is kept apart from NotOwned: a failed lookup leads to Unknown, while a file known
    // to belong to no package is Unsigned.
    EXPECT_EQ(trust.find_owners(std::vector<std::string>{"/usr/bin/ls"}).front().kind,
              PackageOwnership::Kind::NoAnswer);
}

// ---- the real dpkg-query on a database of the test's own ----

// A configuration file has no md5sums line: its seal is the sum in dpkg's
// status. Intact it is as valid as a plain file; edited, it stays unknown (an
// administrator may edit it) while a changed plain file is invalid.
TEST(FixtureDatabase, PlainFilesAndConffilesAreSealedByTheSumDpkgRecorded) {
    testing::TempHome home;
    testing::DpkgFixture dpkg(home.path() + "/dpkg");
    const std::string root = home.path() + "/root";
    const std::string plain = root + "/usr/share/polkit-1/rules.d/50-x.rules";
    const std::string plain_changed = root + "/usr/lib/x/helper";
    const std::string conffile = root + "/etc/cron.daily/tidy";
    const std::string conffile_changed = root + "/etc/cron.daily/edited";
    const std::string unowned = root + "/etc/cron.daily/local";
    // The last argument says whether the file is recorded as a configuration file, which decides
    // where its sum is kept.
    dpkg.install(plain, "polkit.addRule(function() {});\n", false);
    dpkg.install(plain_changed, "\x7f" "ELF", false);
    dpkg.install(conffile, "#!/bin/sh\nexec tidy\n", true);
    dpkg.install(conffile_changed, "#!/bin/sh\nexec edit\n", true);
    // Written after the install, so the database still holds the sum of the first content and no
    // longer agrees with the file.
    testing::write_file(plain_changed, "\x7f" "ELF changed");
    testing::write_file(conffile_changed, "#!/bin/sh\nexec edited-by-hand\n");
    // Lies in the same folder as the packaged files but was never installed, so being in
    // /etc/cron.daily alone must not give it an owner.
    testing::write_file(unowned, "#!/bin/sh\n");

    // The same answers whether the database is read in place or through dpkg-query.
    for (const bool read_in_place : {true, false}) {
        SCOPED_TRACE(read_in_place ? "read in place" : "dpkg-query");
        PackageToolOptions options = dpkg.options();
        options.read_dpkg_database = read_in_place;
        // A new ProgramTrust for each pass keeps answers remembered by the first from standing in
        // for those of the second.
        ProgramTrust trust(std::make_shared<testing::FixturePackageTools>(), options);
        const std::vector<std::string> paths{plain, plain_changed, conffile, conffile_changed, unowned};
        const std::vector<CodeSignatureCheck> checks = trust.verify_code_signatures(paths);
        ASSERT_EQ(checks.size(), paths.size());
        const std::vector<SignatureStatus> statuses{SignatureStatus::Valid, SignatureStatus::Invalid,
                                                    SignatureStatus::Valid, SignatureStatus::Unknown,
                                                    SignatureStatus::Unsigned};
        for (std::size_t i = 0; i < paths.size(); ++i) {
            SCOPED_TRACE(paths[i]);
            EXPECT_EQ(signature_status_name(checks[i].status), signature_status_name(statuses[i]));
            // The first four paths were installed and name Debian even when their content has
            // changed. Only the fifth, which has no package, has no authority.
            EXPECT_EQ(checks[i].authority, i < 4 ? std::optional<std::string>("Debian") : std::nullopt);
        }
        EXPECT_EQ(trust.package_of(conffile), std::string(testing::kFixturePackage));
        EXPECT_EQ(trust.package_of(unowned), std::nullopt);
    }
}

// Answers are kept while the file and both package databases stay as they
// were: asking again runs nothing; a changed file, or anything dpkg installs,
// asks again.
TEST(FixtureDatabase, KeepsEachAnswerUntilTheFileOrThePackageDatabaseChanges) {
    testing::TempHome home;
    testing::DpkgFixture dpkg(home.path() + "/dpkg");
    const std::string program = home.path() + "/root/usr/bin/tool";
    const std::string unowned = home.path() + "/root/usr/local/bin/own";
    dpkg.install(program, "\x7f" "ELF", false);
    testing::write_file(unowned, "#!/bin/sh\n");
    // The test needs an apt lists folder it can change itself, as a change there is one of the
    // things that must make kept answers lapse.
    const std::string lists = home.path() + "/apt-lists";
    std::filesystem::create_directories(lists);
    // The wrapper records each run on its way to the fixture's tools, which is how the test tells
    // a kept answer from a new one.
    auto runner = std::make_shared<testing::RecordingRunner>(std::make_shared<testing::FixturePackageTools>());
    PackageToolOptions options = dpkg.options();
    options.apt_lists = lists;
    ProgramTrust trust(runner, options);
    const std::vector<std::string> paths{program, unowned};
    const auto first = trust.verify_code_signatures(paths);
    ASSERT_EQ(first.size(), 2U);
    EXPECT_EQ(first[0].status, SignatureStatus::Valid);
    EXPECT_EQ(first[1].status, SignatureStatus::Unsigned);
    const std::size_t runs = runner->calls().size();
    EXPECT_EQ(runs, 2U);  // apt's archive list and policy; dpkg's database is read in place

    const auto again = trust.verify_code_signatures(paths);
    EXPECT_EQ(again[0].status, SignatureStatus::Valid);
    EXPECT_EQ(again[0].authority, first[0].authority);
    EXPECT_EQ(again[1].status, SignatureStatus::Unsigned);
    // Covers the unowned file too: a negative answer is kept just like a positive one.
    EXPECT_EQ(runner->calls().size(), runs);

    // `apt update` rewrote the lists: apt is asked again about the same file.
    testing::write_file(lists + "/archive_InRelease", "Origin: Debian\n");
    EXPECT_EQ(trust.verify_code_signature(program).status, SignatureStatus::Valid);
    // Both apt runs, the archive list and the policy, are made again, while the program itself is
    // unchanged and stays Valid.
    EXPECT_EQ(runner->calls().size(), runs + 2);

    // The program replaced by other bytes: no longer the package's.
    testing::write_file(program, "\x7f" "ELF, changed");
    EXPECT_EQ(trust.verify_code_signature(program).status, SignatureStatus::Invalid);
    // dpkg installs the other file: its status and lists change.
    dpkg.install(unowned, "#!/bin/sh\n", false);
    // The content is the same as when the file was Unsigned, so the new answer comes from the
    // package now recorded for it, and the kept one must have been dropped.
    EXPECT_EQ(trust.verify_code_signature(unowned).status, SignatureStatus::Valid);
}

// dpkg's database read in place against dpkg-query's own answers on this
// machine: the owners of every file and link of the program folders, and the
// configuration-file sums of every installed package.
TEST(RealPackageSystem, TheDatabaseReadInPlaceGivesDpkgQuerysAnswers) {
    std::vector<std::string> paths;
    for (const char* folder : {"/usr/bin", "/usr/sbin", "/etc/cron.daily", "/etc/init.d", "/usr/lib/systemd/system"}) {
        std::error_code error;
        // With an error code, a folder that cannot be opened gives an empty range and no
        // exception, so a machine without one of these folders just adds fewer paths.
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) paths.push_back(entry.path());
    }
    paths.insert(paths.end(), {"/bin/ls", "/usr/bin", "/etc"});  // the /usr-merge name, and folders many packages list
    // Guards against a comparison that would pass because there was hardly anything to compare.
    ASSERT_GT(paths.size(), 100U);
    std::sort(paths.begin(), paths.end());
    const DpkgDatabase database;
    const auto owners = database.owners_of(paths);
    ASSERT_TRUE(owners.has_value());
    std::size_t owned = 0;
    // Paths go out in groups of 500 to keep each command line within bounds. With 1200 paths there
    // are three runs of 500, 500 and 200, and the min stops the last one at the end of the list.
    for (std::size_t first = 0; first < paths.size(); first += 500) {
        std::vector<std::string> argv{"/usr/bin/dpkg-query", "--search", "--"};
        for (std::size_t i = first; i < std::min(paths.size(), first + 500); ++i) argv.push_back(paths[i]);
        const testing::ProcessResult search = testing::run_process(argv);
        // dpkg-query exits with 1 when some path has no owner, while still printing the owners of
        // the others, so 1 is an ordinary result here.
        ASSERT_TRUE(search.exit_status == 0 || search.exit_status == 1) << search.err;
        std::map<std::string, std::vector<std::string>> expected;
        // Each path starts with an empty list, so one that dpkg-query does not mention is still
        // compared and must have no owner in the database either.
        for (std::size_t i = first; i < std::min(paths.size(), first + 500); ++i) expected[paths[i]] = {};
        std::istringstream lines(search.out);
        for (std::string line; std::getline(lines, line);) {
            // The first ": " ends the package list. The colon of an architecture, as in
            // libc6:amd64, has no space after it and is passed over.
            const std::size_t separator = line.find(": ");
            if (line.starts_with("diversion by ") || separator == std::string::npos) continue;
            std::vector<std::string>& names = expected[line.substr(separator + 2)];
            std::istringstream list(line.substr(0, separator));
            // Skipping white space before each name drops the space after a comma, so "beta,
            // gamma:amd64" gives beta and gamma:amd64.
            for (std::string name; std::getline(list >> std::ws, name, ',');) names.push_back(name);
        }
        for (auto& [path, names] : expected) {
            SCOPED_TRACE(path);
            // A copy, because it is sorted below while the database's answer stays as it was. A
            // path left out of the answer makes at() throw and fails the test.
            std::vector<std::string> found = owners->at(path);
            // A file two packages list (one diverts it) gives the diverting one first, as dpkg-query does.
            if (!names.empty() && names.size() < 3) {
                EXPECT_EQ(found.front(), names.front());
            }
            std::sort(names.begin(), names.end());
            std::sort(found.begin(), found.end());
            EXPECT_EQ(found, names);
            owned += names.empty() ? 0 : 1;
        }
    }
    // Without this, the loop above would also pass if both sides found no owners at all.
    EXPECT_GT(owned, 50U);

    const testing::ProcessResult show = testing::run_process(
        {"/usr/bin/dpkg-query", "--show", "--showformat=${binary:Package}\n${Conffiles}\n"});
    ASSERT_EQ(show.exit_status, 0) << show.err;
    std::map<std::string, std::map<std::string, std::string>> expected;
    std::vector<std::string> packages;
    // Points into expected while further packages are added. That is sound because inserting into
    // a std::map does not move its existing elements.
    std::map<std::string, std::string>* current = nullptr;
    std::istringstream lines(show.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        // Lines of the Conffiles field begin with a space, so a line that does not is the name of
        // the next package.
        if (line.front() != ' ') {
            packages.push_back(line);
            current = &expected[line];
            continue;
        }
        if (const auto sum = parse_conffile_line(line); sum && current) current->emplace(sum->path, sum->md5);
    }
    // Packages without configuration files were entered with an empty map by the loop above, but
    // conffile_sums leaves them out of its answer.
    std::erase_if(expected, [](const auto& entry) { return entry.second.empty(); });
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(database.conffile_sums(packages), expected);
}

// ---- the real tools on this machine ----

TEST(RealPackageSystem, VouchesForLsThroughTheUsrMergeAliasAndNotForAFileOfTheHome) {
    const auto vendor = read_system_vendor();
    // Has to stop the test on failure, since the vendor is dereferenced below.
    ASSERT_TRUE(vendor.has_value());
    auto runner = std::make_shared<testing::RecordingRunner>(support::new_process_runner());
    ProgramTrust trust(runner);
    const CodeSignatureCheck ls = trust.verify_code_signature("/usr/bin/ls");
    EXPECT_EQ(ls.status, SignatureStatus::Valid);
    EXPECT_EQ(ls.authority, vendor);
    EXPECT_EQ(classify_signature_trust(ls, *vendor), SignatureTrust::Apple);

    testing::TempHome home;
    testing::write_file(home.path() + "/tool", "\x7f" "ELF");
    // The check of ls may already have run tools, so only runs made after this point count against
    // the file in the home.
    const std::size_t before = runner->calls().size();
    const CodeSignatureCheck tool = trust.verify_code_signature(home.path() + "/tool");
    EXPECT_EQ(tool.status, SignatureStatus::Unsigned);
    EXPECT_FALSE(tool.authority);
    EXPECT_EQ(runner->calls().size(), before);  // dpkg's own lists say so: no tool runs
}

TEST(RealPackageSystem, TheBatchGivesTheAnswersOfOnePathAtATimeWithOneRunOfEachTool) {
    testing::TempHome home;
    testing::write_file(home.path() + "/tool", "x");
    for (const std::string& name : kAwkwardNames) testing::write_file(home.path() + "/" + name, "x");
    // ls is listed twice to show that a repeated path gets its own answer without another run.
    // Nothing is ever written at the path that ends in missing.
    std::vector<std::string> paths{"/usr/bin/ls", "/usr/bin/dpkg", "/usr/bin/ls", home.path() + "/tool",
                                   home.path() + "/missing"};
    for (const std::string& name : kAwkwardNames) paths.push_back(home.path() + "/" + name);
    auto batch_runner = std::make_shared<testing::RecordingRunner>(support::new_process_runner());
    ProgramTrust batch(batch_runner);
    const auto together = batch.verify_code_signatures(paths);
    // A separate object, so its answers are worked out anew and not taken from those the batch has
    // kept.
    ProgramTrust single(support::new_process_runner());
    std::map<std::string, CodeSignatureCheck> alone_by_path;
    for (std::size_t index = 0; index < paths.size(); ++index) {
        SCOPED_TRACE(paths[index]);
        // Each distinct path is asked about once, so the second ls is compared with the same
        // single answer as the first.
        if (!alone_by_path.contains(paths[index])) alone_by_path[paths[index]] = single.verify_code_signature(paths[index]);
        const CodeSignatureCheck& alone = alone_by_path[paths[index]];
        EXPECT_EQ(together[index].status, alone.status);
        EXPECT_EQ(together[index].authority, alone.authority);
    }
    EXPECT_EQ(together[0].status, SignatureStatus::Valid);
    EXPECT_EQ(together[3].status, SignatureStatus::Unsigned);
    EXPECT_EQ(together[4].status, SignatureStatus::Unknown);  // nothing there
    std::map<std::string, int> runs;
    // Runs are counted by program and first argument, for example "/usr/bin/apt-cache policy",
    // whatever packages follow.
    for (const auto& argv : batch_runner->calls()) runs[argv.at(0) + " " + argv.at(1)] += 1;
    // Comparing the whole map also rules out any other tool. dpkg-query is absent because
    // ownership is read straight from dpkg's database.
    EXPECT_EQ(runs, (std::map<std::string, int>{{"/usr/bin/apt-get indextargets", 1},
                                                {"/usr/bin/apt-cache policy", 1}}));
}

}  // namespace
}  // namespace velmor::security
