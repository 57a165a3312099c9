// Judging what starts by itself: trust from the real package system, the
// hidden-or-temporary rule, severity, the switch and its reasons, the finding
// texts, the sorted list, the scan's detections and the inventory reply.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/fixture_startup_context.hpp"
#include "security/dpkg_fixture.hpp"
#include "security/startup_assessment.hpp"
#include "support/process_runner.hpp"
#include "support/temp_home.hpp"
#include "support/test_state.hpp"

namespace velmor::security {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A folder of the test's own; `base` decides whether it lies in a temporary place.
class OwnFolder {
public:
    // The `XXXXXX` tail is rewritten in place by `mkdtemp`, so the pattern must be a mutable
    // string and holds the real folder name only after the call. A throw here leaves nothing to
    // clean up but `base`, which is created when absent and stays behind after the test.
    explicit OwnFolder(const fs::path& base) {
        fs::create_directories(base);
        std::string pattern = (base / "velmor-assess-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    // Uses the `remove_all` overload that reports through an error code, because an exception
    // leaving a destructor would end the whole test program. A folder that cannot be removed is
    // therefore left behind without a word.
    ~OwnFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    // Copying is off because two objects with one path would both delete it, and the first to go
    // would empty the folder under the other.
    OwnFolder(const OwnFolder&) = delete;
    OwnFolder& operator=(const OwnFolder&) = delete;
    [[nodiscard]] const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Puts a real executable at a path that no package lists. The bytes equal those of the packaged
// `/usr/bin/true`, yet the tables below expect `Unsigned` for such a copy, so trust has to follow
// the installed path and not the contents alone.
std::string copy_program(const std::string& to) {
    fs::create_directories(fs::path(to).parent_path());
    fs::copy_file("/usr/bin/true", to, fs::copy_options::overwrite_existing);
    return to;
}

// Hands the path back so that a table row can name the file it has just created. The files written
// this way are scripts and profiles, which the tests judge with `check` false.
std::string write_text(const std::string& to, const std::string& text) {
    fs::create_directories(fs::path(to).parent_path());
    testing::write_file(to, text);
    return to;
}

// Expected word for word when an item could be switched by its category but lies outside the
// user's own settings folders, for example an entry in `/etc/xdg/autostart`.
constexpr std::string_view kAdministrator =
    "This one lives outside your own settings folders, so changing it needs an administrator. Use the app that "
    "installed it, or remove it in a terminal.";
// Belongs to the category rather than the place: the kernel module row expects this text although
// its file lies in the user's home.
constexpr std::string_view kNoSwitch =
    "The system does not offer an off switch for this kind of item. Remove the software that installed it.";

// Holds one simulated home and one `ProgramTrust` for each test. Programs are judged by the
// machine's own package system, so a test can mix packaged files such as `/usr/bin/ls` with copies
// made in the folders below.
class Assessment : public ::testing::Test {
protected:
    // The home is built in here, so it must not lie in a temporary place. Under `/tmp` each
    // program of the home would count as risky, and the rows that expect `Low` or `Medium` would
    // turn `High`.
    OwnFolder base{testing::non_temporary_test_base()};
    // The counterpart of `base`: a program copied here must be judged risky by its place alone,
    // with no hidden folder in its path.
    OwnFolder temporary{"/tmp"};
    StartupContext context;
    ProgramTrust program_trust{support::new_process_runner()};
    std::string vendor;

    // Skipping in `SetUp` also skips the test body, so the tests can use `vendor` without checking
    // it. `config_home` and `data_home` are set inside the temporary home, because what counts as
    // the user's own is decided by these paths and not by the real home of whoever runs the tests.
    void SetUp() override {
        const auto read = read_system_vendor();
        if (!read) GTEST_SKIP() << "no dpkg origins on this machine";
        vendor = *read;
        context.home = base.path() + "/home";
        context.config_home = context.home + "/.config";
        context.data_home = context.home + "/.local/share";
        context.config_dirs = {"/etc/xdg"};
    }
    // Builds a candidate that is switched on and labelled `item`. With `check` false the program
    // is not judged as code and the rows expect `NotCode`. The vendor is a parameter so that a row
    // can pretend the system comes from another archive than its packages do.
    StartupItem assess(StartupCategory category, const std::string& path, const std::string& program, bool check,
                       const std::string& system_vendor) {
        const StartupCandidate candidate{path, "item", program, false, category, check};
        return assess_startup_candidate(candidate, StartupAssessor{context, program_trust, system_vendor});
    }
};

// One row per combination of category, program, place and vendor, each checked against all the
// fields that the assessment derives. Pairs of rows differ in one input, so a failing row points
// at the rule that changed.
TEST_F(Assessment, JudgesEachCategoryProgramPlaceAndTrust) {
    const std::string own = context.config_home + "/autostart/a.desktop";
    const std::string shared = "/etc/xdg/autostart/a.desktop";
    const std::string unit = "/etc/systemd/system/a.service";
    const std::string built = copy_program(context.home + "/bin/tool");
    const std::string in_tmp = copy_program(temporary.path() + "/tool");
    // Lies in the same home as `built`, but below a folder whose name starts with a dot. That
    // single component makes it risky.
    const std::string in_hidden = copy_program(context.home + "/.cache/tool");
    const std::string script = write_text(context.home + "/bin/job.sh", "#!/bin/sh\n");
    // The file name itself starts with a dot, so the profile counts as a risky location, yet its
    // row expects `Info`: severity does not rise for something that is not code.
    const std::string profile = write_text(context.home + "/.bashrc", "export A=1\n");
    // Never created, so the row that uses it gets `Missing`.
    const std::string deleted = context.home + "/bin/gone";
    // Differs from the archive that the packages name. The same `/usr/bin/ls` is then `Identified`
    // instead of `Apple`: known origin, but not the vendor of the system.
    const std::string other_vendor = "Another archive";

    struct Row {
        StartupCategory category;
        std::string path;
        std::string program;
        bool check;
        std::string vendor;
        SignatureTrust trust;
        bool risky;
        Severity severity;
        bool needs_review;
        bool can_disable;
        std::optional<std::string_view> why_not;
        std::string title;
    };
    using enum StartupCategory;
    // An unsigned program is `Low` as the user's autostart entry, `Medium` as a system service and
    // `High` from a risky place in either kind of category. The reason against switching follows
    // the category before the place: `/etc/cron.d/job` would need an administrator, but the
    // crontab sentence is expected. A missing program is orphaned without needing review, while a
    // plain script needs review although it is only `Info`.
    const std::vector<Row> rows{
        {launch_agent, own, "/usr/bin/ls", true, vendor, SignatureTrust::Apple, false, Severity::Info, false, true,
         std::nullopt, "Autostart entry to review"},
        {launch_agent, shared, "/usr/bin/ls", true, vendor, SignatureTrust::Apple, false, Severity::Info, false, false,
         kAdministrator, "Autostart entry to review"},
        {launch_daemon, unit, "/usr/bin/ls", true, other_vendor, SignatureTrust::Identified, false, Severity::Info,
         false, false, kAdministrator, "System service to review"},
        {launch_agent, own, built, true, vendor, SignatureTrust::Unsigned, false, Severity::Low, true, true,
         std::nullopt, "Autostart entry nobody is accountable for"},
        {launch_daemon, unit, built, true, vendor, SignatureTrust::Unsigned, false, Severity::Medium, true, false,
         kAdministrator, "System service nobody is accountable for"},
        {launch_agent, own, in_tmp, true, vendor, SignatureTrust::Unsigned, true, Severity::High, true, true,
         std::nullopt, "Autostart entry runs from a hidden or temporary location"},
        {kernel_extension, in_hidden, in_hidden, true, vendor, SignatureTrust::Unsigned, true, Severity::High, true,
         false, kNoSwitch, "Kernel module runs from a hidden or temporary location"},
        {launch_daemon, unit, deleted, true, vendor, SignatureTrust::Missing, false, Severity::Info, false, false,
         kAdministrator, "Orphaned system service"},
        {shell_profile, profile, profile, false, vendor, SignatureTrust::NotCode, true, Severity::Info, true, false,
         "This is a line in a file you own and edit yourself \u2014 open it and delete the line.",
         "Shell startup file runs from a hidden or temporary location"},
        {cron_job, "/etc/cron.d/job", script, false, vendor, SignatureTrust::NotCode, false, Severity::Info, true,
         false, "Scheduled scripts are edited with crontab, not switched off.", "Scheduled job (cron) runs a script"},
    };
    for (const Row& row : rows) {
        // The category, program and vendor together tell the rows apart in a failure, since
        // several rows share a program and differ in one of the other two.
        SCOPED_TRACE(std::string(category_name(row.category)) + " " + row.program + " " + row.vendor);
        const StartupItem item = assess(row.category, row.path, row.program, row.check, row.vendor);
        EXPECT_EQ(item.trust, row.trust);
        EXPECT_EQ(item.risky_location, row.risky);
        EXPECT_EQ(item.severity, row.severity);
        EXPECT_EQ(item.needs_review, row.needs_review);
        EXPECT_EQ(item.can_disable, row.can_disable);
        EXPECT_EQ(item.why_not, row.why_not ? std::optional<std::string>(*row.why_not) : std::nullopt);
        EXPECT_EQ(describe_startup_findings(item).first, row.title);
        // An authority is named only for the two trusts that rest on a known archive. The expected
        // name is the fixture's `vendor` and not `row.vendor`: for the `Identified` row it is
        // still the package's own archive, although the system claims another.
        const bool vouched = row.trust == SignatureTrust::Apple || row.trust == SignatureTrust::Identified;
        EXPECT_EQ(item.authority, vouched ? std::optional<std::string>(vendor) : std::nullopt);
    }
}

// The program exists when its path is taken and is gone when it is assessed. `needs_review` is
// false for a missing program, so this shows that detections are not chosen by that flag alone.
TEST_F(Assessment, AnEntryDeletedAfterReadingIsOrphanedAndStillAFinding) {
    const std::string program = copy_program(context.home + "/bin/tool");
    fs::remove(program);
    const StartupItem item = assess(StartupCategory::launch_daemon, "/etc/systemd/system/a.service", program, true,
                                    vendor);
    const auto detections = startup_item_detections({item});
    // Has to be an assertion that stops the test, because the next lines read element 0.
    ASSERT_EQ(detections.size(), 1U);
    EXPECT_EQ(detections[0].name, "Orphaned system service");
    // The text has two parts: the sentence for the missing program and the category's own sentence
    // on when a system service runs.
    EXPECT_EQ(detections[0].reason, "This system service points at `" + program +
                                        "`, which no longer exists. It is usually left behind by software that was "
                                        "removed. Runs automatically at startup, as the system, before anyone logs in.");
}

// Judged from the text alone, so none of these paths has to exist. A prefix counts only up to a
// whole component (`/tmp/x` but not `/tmpfile`) and in its exact case. The components `.` and `..`
// start with a dot without being hidden names, and a relative path is still searched for hidden
// components.
TEST(StartupRisk, TemporaryAndHiddenPlacesOnly) {
    const std::vector<std::pair<std::string_view, bool>> rows{
        {"/tmp/x", true},          {"/var/tmp/a/b", true},     {"/dev/shm/x", true},     {"/run/user/1000/x", true},
        {"/home/u/.local/bin/x", true}, {"/home/u/bin/.x", true}, {"/home/u/../bin/x", false}, {"/usr/bin/x", false},
        {"/home/u/./bin/x", false}, {"/tmpfile", false},       {"/TMP/x", false},        {"relative/.x", true},
        {"/Users/Shared/x", false}};
    for (const auto& [program, risky] : rows) {
        SCOPED_TRACE(std::string(program));
        EXPECT_EQ(is_risky_location(program), risky);
    }
}

// The trusts that the machine cannot show with a real program.
TEST(StartupSeverity, TheTableAndTheFindingTextsOfEveryTrust) {
    using enum SignatureTrust;
    // Two categories stand for the two columns of the severity table: one that runs as the user
    // and one with higher privilege. The category matters for an unproven program in an ordinary
    // place, `Low` against `Medium`.
    const StartupCategory agent = StartupCategory::launch_agent;
    const StartupCategory privileged = StartupCategory::authorization_plugin;
    for (SignatureTrust trust : {AdHoc, Unsigned, Unknown}) {
        EXPECT_EQ(startup_severity(agent, trust, false), Severity::Low);
        EXPECT_EQ(startup_severity(privileged, trust, false), Severity::Medium);
        EXPECT_EQ(startup_severity(agent, trust, true), Severity::High);
    }
    // A vouched or missing program starts from `Info` even in the privileged category, and a risky
    // place lifts it to `Medium`, one step short of the `High` that an unproven program gets
    // there.
    for (SignatureTrust trust : {Apple, Identified, Missing}) {
        EXPECT_EQ(startup_severity(privileged, trust, false), Severity::Info);
        EXPECT_EQ(startup_severity(privileged, trust, true), Severity::Medium);
    }
    // A broken signature is `High` without help from place or category.
    EXPECT_EQ(startup_severity(agent, Invalid, false), Severity::High);
    // The opposite end: neither the privileged category nor a risky place moves something that is
    // not code above `Info`. The `.bashrc` row of the table above depends on this.
    EXPECT_EQ(startup_severity(privileged, NotCode, true), Severity::Info);

    // The texts need the category, program, trust and location flag, so the other fields keep
    // their defaults. The blank in the program path shows that the path is quoted as it stands,
    // without escaping.
    StartupItem item;
    item.category = StartupCategory::launch_agent;
    item.program = "/opt/a b/x";
    const std::string why = "Runs automatically when you log in.";
    // The two rows with a risky place fix the order of the titles. `Invalid` keeps its own title
    // even there, while `Unknown` gives way to the hidden-or-temporary one. Each explanation
    // carries the category sentence `why` in the middle.
    const std::vector<std::tuple<SignatureTrust, bool, std::string, std::string>> rows{
        {Invalid, true, "Autostart entry was modified after it was signed",
         "`/opt/a b/x` carries a signature that no longer matches its contents, which means it was changed after the "
         "developer signed it. " + why + " Reinstall it from the developer, or remove it."},
        {AdHoc, false, "Autostart entry is signed, but anonymously",
         "`/opt/a b/x` carries a signature with no developer identity attached, which anyone can produce. " + why +
             " It gives you none of the accountability a package from a known archive does."},
        {Unsigned, false, "Autostart entry nobody is accountable for",
         "`/opt/a b/x` is not code-signed, so the system cannot tell you who wrote it and no vendor can revoke it. " +
             why + " That is normal for software you built yourself, and a warning sign for anything else."},
        {Unknown, false, "Autostart entry could not be verified",
         "The system could not establish who signed `/opt/a b/x`. " + why +
             " This can simply mean the package database could not be read."},
        {Unknown, true, "Autostart entry runs from a hidden or temporary location",
         "This autostart entry starts `/opt/a b/x` automatically. " + why +
             " Legitimate software is not installed in hidden or temporary folders, so this is worth identifying "
             "before you keep it."},
    };
    // One item is reused, so both varying fields are set on each pass. Leaving one out would let
    // the previous row decide the text.
    for (const auto& [trust, risky, title, explanation] : rows) {
        SCOPED_TRACE(title);
        item.trust = trust;
        item.risky_location = risky;
        EXPECT_EQ(describe_startup_findings(item), std::make_pair(title, explanation));
    }
}

// Follows one list through sorting, detections and JSON, because the later steps rely on the order
// that the first one produced.
TEST_F(Assessment, SortsBySeverityThenCategoryLabelThenLabelAndRepliesTheInventory) {
    const std::string script = write_text(context.home + "/bin/job.sh", "#!/bin/sh\n");
    const std::string built = copy_program(context.home + "/bin/tool");
    using enum StartupCategory;
    // Given out of order on purpose. The scripts with `check` false become `NotCode` and `Info`,
    // the two copies of the built program `Low`, and `gone` is missing and `Info`. One `Low` item
    // is switched off, which must hide it from the detections but not from the inventory.
    const std::vector<StartupCandidate> candidates{
        {"/a", "b", script, false, audio_plugin, false},
        {"/b", "a", script, false, audio_plugin, false},
        {"/c", "B", script, false, sudoers_rule, false},
        {"/d", "tool", built, false, launch_agent, true},
        {"/e", "off", built, true, launch_agent, true},
        {"/f", "gone", context.home + "/gone", false, sudoers_rule, true},
    };
    const std::vector<StartupItem> items =
        assess_startup_candidates(candidates, StartupAssessor{context, program_trust, vendor});
    std::vector<std::string> order;
    for (const StartupItem& item : items) order.push_back(item.label);
    // Low first; then "Administrator rule (sudoers)" before "Audio plug-in", capitals before small letters.
    EXPECT_EQ(order, (std::vector<std::string>{"off", "tool", "B", "gone", "a", "b"}));

    // Detections keep the order of the items: six items less the switched-off `/e` leave five
    // paths, `/d` first as the only one above `Info`.
    std::vector<std::string> found;
    for (const Detection& detection : startup_item_detections(items)) {
        found.push_back(detection.path);
        EXPECT_EQ(detection.engine, "persistence");
        EXPECT_EQ(detection.detection_class, DetectionClass::Suspicious);
        EXPECT_EQ(detection.size_bytes, 0U);
    }
    EXPECT_EQ(found, (std::vector<std::string>{"/d", "/c", "/f", "/b", "/a"}));  // not the switched-off one

    // Goes through text and back so that the check covers what a client receives, and the plain
    // `json` type makes the comparisons independent of key order.
    const json reply = json::parse(startup_inventory_json(items).dump());
    EXPECT_EQ(reply["total"], 6);
    EXPECT_EQ(reply["accountable"], 0);
    // The three scripts and both built programs, so a switched-off item still counts here. `gone`
    // is counted under `orphaned` instead.
    EXPECT_EQ(reply["needsReview"], 5);
    EXPECT_EQ(reply["orphaned"], 1);
    EXPECT_EQ(reply["locationsChecked"], 37);
    // A category appears when it has at least one item, and its count includes switched-off ones.
    // The order is not that of the sorted items, where the sudoers rules come before the audio
    // plug-ins.
    EXPECT_EQ(reply["categories"], json::parse(R"j([
        {"category":"launch_agent","label":"Autostart entry","why":"Runs automatically when you log in.","count":2},
        {"category":"audio_plugin","label":"Audio plug-in",
         "why":"Loaded into the audio system, which also gives it a path to the microphone.","count":2},
        {"category":"sudoers_rule","label":"Administrator rule (sudoers)",
         "why":"Changes who may run commands as the administrator, and whether a password is needed.","count":2}])j"));
    const json& first = reply["items"][0];
    std::vector<std::string> keys;
    // Needs the ordered type, because a plain `json` object sorts its keys and would hide a change
    // in the order in which the fields are written.
    const nlohmann::ordered_json written = startup_item_json(items[0]);
    for (auto it = written.begin(); it != written.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "category", "path", "program", "label", "trust", "trustLabel",
                                               "authority", "riskyLocation", "severity", "disabled", "canDisable",
                                               "whyNot", "needsReview"}));
    // The key is written with a null value when nobody vouches, so a client can read the field
    // without testing for its presence.
    EXPECT_EQ(first["authority"], nullptr);
    EXPECT_EQ(first["trust"], "unsigned");
    EXPECT_EQ(first["whyNot"], std::string(kAdministrator));

    // The number of locations is that of the places looked at and not of the items found, so it
    // stays at 37 for an empty list, and both lists are empty arrays instead of null.
    const json empty = json::parse(startup_inventory_json({}).dump());
    EXPECT_EQ(empty, json::parse(R"({"total":0,"accountable":0,"needsReview":0,"orphaned":0,"locationsChecked":37,
                                     "categories":[],"items":[]})"));
}

// Fixture dpkg data: what the distribution installed and still vouches for is
// judged as its programs are; a changed or unowned file keeps the judgement
// of a script. A command line is trusted as its weakest program.
TEST(VendorFiles, ScriptsSkeletonCopiesAndCommandLinesOfAStockSystem) {
    // A non-temporary place again: the whole fixture system lies below it, and the rows expect
    // `risky` to be false for most of its files.
    OwnFolder base{testing::non_temporary_test_base()};
    testing::DpkgFixture dpkg(base.path() + "/dpkg");
    const StartupContext context = testing::fixture_startup_context(base.path());
    const std::string root = context.root;
    dpkg.install(root + "/etc/cron.daily/tidy", "#!/bin/sh\nexec tidy\n", true);
    dpkg.install(root + "/etc/cron.daily/edited", "#!/bin/sh\nexec edit\n", true);
    // Written over after the install, so the contents no longer match what the package recorded.
    // `local` on the next line was never recorded at all, and both end as ordinary scripts.
    testing::write_file(root + "/etc/cron.daily/edited", "#!/bin/sh\nexec edited-by-hand\n");
    testing::write_file(root + "/etc/cron.daily/local", "#!/bin/sh\n");
    dpkg.install(root + "/usr/share/polkit-1/rules.d/50-default.rules", "polkit.addAdminRule(function() {});\n", false);
    dpkg.install(root + "/etc/skel/.bashrc", "# ~/.bashrc\n", true);
    dpkg.install(root + "/etc/skel/.profile", "# ~/.profile\n", true);
    testing::write_file(context.home + "/.bashrc", "# ~/.bashrc\n");  // as useradd copied it
    // One line more than the skeleton file, which is enough to lose the vendor's word. The
    // `.bashrc` above equals its skeleton byte for byte and keeps it, although no package owns the
    // path in the home.
    testing::write_file(context.home + "/.profile", "# ~/.profile\nexport PATH=/opt/x:$PATH\n");
    // The literal is split because `E` is a hexadecimal digit: written as one string, `\x7fE`
    // would be read as a single escape.
    dpkg.install(root + "/usr/bin/tool", "\x7f" "ELF", false);
    testing::write_file(root + "/usr/local/bin/own", "\x7f" "ELF");
    // Four lines for four outcomes: one vouched program, a vouched program next to an unowned one,
    // a program that does not exist, and builtins alone. The `test -x` in front is passed over, so
    // in the third line it is the command after `&&` that makes the job an orphan.
    testing::write_file(root + "/etc/crontab",
                        "17 * * * * root cd / && " + root + "/usr/bin/tool --all\n"
                        "25 6 * * * root test -x /x || { " + root + "/usr/bin/tool && " + root + "/usr/local/bin/own; }\n"
                        "47 6 * * * root test -x " + root + "/usr/bin/gone && " + root + "/usr/bin/gone\n"
                        "52 6 * * * root cd / && true\n");

    ProgramTrust trust(std::make_shared<testing::FixturePackageTools>(), dpkg.options());
    const std::vector<StartupItem> items = collect_startup_items(StartupAssessor{context, trust, "Debian"});
    // Looks an item up by label and throws when there is none, so the test fails with the missing
    // label instead of reading past the end. The result refers into `items`, which must outlive
    // it. A crontab line is labelled with `crontab: ` and its command.
    const auto item = [&](std::string_view label) -> const StartupItem& {
        const auto found = std::find_if(items.begin(), items.end(), [&](const StartupItem& i) { return i.label == label; });
        if (found == items.end()) throw std::runtime_error("no item " + std::string(label));
        return *found;
    };
    struct Row {
        std::string label;
        SignatureTrust trust;
        std::string program;
        bool risky;
        bool needs_review;
    };
    // For a command line, `program` names the one that decided the trust: the second crontab row
    // expects `/usr/local/bin/own`, not the vouched tool before it. `.bashrc` and `.profile` both
    // have hidden names, but the vouched copy is not counted as risky while the edited one is.
    const std::vector<Row> rows{
        {"tidy", SignatureTrust::Apple, root + "/etc/cron.daily/tidy", false, false},
        {"50-default.rules", SignatureTrust::Apple, root + "/usr/share/polkit-1/rules.d/50-default.rules", false, false},
        {".bashrc", SignatureTrust::Apple, context.home + "/.bashrc", false, false},
        {"edited", SignatureTrust::NotCode, root + "/etc/cron.daily/edited", false, true},
        {"local", SignatureTrust::NotCode, root + "/etc/cron.daily/local", false, true},
        {".profile", SignatureTrust::NotCode, context.home + "/.profile", true, true},
        {"crontab: cd / && " + root + "/usr/bin/tool --all", SignatureTrust::Apple, root + "/usr/bin/tool", false, false},
        {"crontab: test -x /x || { " + root + "/usr/bin/tool && " + root + "/usr/local/bin/own; }",
         SignatureTrust::Unsigned, root + "/usr/local/bin/own", false, true},
        {"crontab: test -x " + root + "/usr/bin/gone && " + root + "/usr/bin/gone", SignatureTrust::Missing,
         root + "/usr/bin/gone", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const StartupItem& found = item(row.label);
        EXPECT_EQ(trust_name(found.trust), trust_name(row.trust));
        EXPECT_EQ(found.program, row.program);
        EXPECT_EQ(found.risky_location, row.risky);
        EXPECT_EQ(found.needs_review, row.needs_review);
        const bool vouched = row.trust == SignatureTrust::Apple;
        EXPECT_EQ(found.authority, vouched ? std::optional<std::string>("Debian") : std::nullopt);
    }
    // A line of builtins runs the shell, which is there: never an orphan.
    EXPECT_EQ(item("crontab: cd / && true").program, "/bin/sh");
    EXPECT_NE(item("crontab: cd / && true").trust, SignatureTrust::Missing);

    // Keyed by path and title together, because both crontab findings share the path
    // `/etc/crontab` and a map by path would keep one of them. The checks ask for presence, so
    // further findings do no harm.
    std::set<std::pair<std::string, std::string>> findings;
    for (const Detection& detection : startup_item_detections(items)) findings.emplace(detection.path, detection.name);
    for (const auto& [path, title] : std::vector<std::pair<std::string, std::string>>{
             {root + "/etc/cron.daily/edited", "Periodic script runs a script"},
             {root + "/etc/cron.daily/local", "Periodic script runs a script"},
             {context.home + "/.profile", "Shell startup file runs from a hidden or temporary location"},
             {root + "/etc/crontab", "Scheduled job (cron) nobody is accountable for"},
             {root + "/etc/crontab", "Orphaned scheduled job (cron)"}}) {
        EXPECT_TRUE(findings.contains({path, title})) << path << ": " << title;
    }
    for (const std::string& vouched : {root + "/etc/cron.daily/tidy", context.home + "/.bashrc",
                                       root + "/usr/share/polkit-1/rules.d/50-default.rules"}) {
        // Compares the path alone: a vouched file must have no finding under any title.
        EXPECT_FALSE(std::any_of(findings.begin(), findings.end(), [&](const auto& f) { return f.first == vouched; }))
            << vouched;
    }
}

// Runs against whatever this machine has installed, so it checks relations between the entries and
// not fixed contents.
TEST(PersistenceInventory, TheMachinesOwnListIsSortedAndVouchesForItsPackagedPrograms) {
    testing::TestApp app;
    // Called twice to compare two replies. It uses `EXPECT` because the fatal assertions of the
    // test library cannot be used in a function that returns a value.
    const auto run = [&] {
        const auto reply = app.invoke("security_persistence_inventory");
        EXPECT_TRUE(reply && reply->ok);
        return json::parse(reply->json);
    };
    const json first = run();
    EXPECT_EQ(first["locationsChecked"], kStartupLocations.size());
    // Turns the severity name back into its enum value, since comparing the names would order them
    // alphabetically.
    const auto rank = [](const json& item) { return static_cast<int>(parse_severity(item["severity"].get<std::string>())); };
    const json& items = first["items"];
    EXPECT_EQ(first["total"], items.size());
    const std::optional<std::string> vendor = read_system_vendor();
    std::set<std::string> ids;
    for (std::size_t index = 0; index < items.size(); ++index) {
        const json& item = items[index];
        ids.insert(item["id"].get<std::string>());
        if (index > 0) {
            // Comparing neighbours is enough to show that severity never rises along the list. The
            // order among items of equal severity is left to the test with fixed candidates.
            EXPECT_GE(rank(items[index - 1]), rank(item)) << item.dump();
        }
        // A unit that a package of the system installed names a program of the same system.
        if (vendor && item["path"].get<std::string>().starts_with("/usr/lib/systemd/") &&
            item["trust"] != "missing" && item["program"].get<std::string>().starts_with("/usr/lib/systemd/")) {
            EXPECT_EQ(item["trust"], "apple") << item.dump();
        }
    }
    const json second = run();
    ASSERT_EQ(second["total"], first["total"]);
    // Each inventory hands out new ids, so an id from one reply cannot be used to find the item in
    // the next. The equal totals checked before make sure that the second list is not simply
    // empty.
    for (const json& item : second["items"]) EXPECT_FALSE(ids.contains(item["id"].get<std::string>()));
}

}  // namespace
}  // namespace velmor::security
