// The uninstall preview on a fixture home: which leftovers belong to an
// application and how each is judged, why an application is blocked (a
// package, a store, a place outside the home folder, the user's protection,
// a running process), and the purpose each selected path is checked under.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "applications/uninstall.hpp"
#include "platform/proc_info.hpp"
#include "support/process_runner.hpp"
#include "support/temp_home.hpp"
#include "support/temp_tree.hpp"
#include "support/user_app_fixture.hpp"

namespace velmor::applications {
namespace {

using filesystem::SafetyLevel;
using filesystem::SafetyPurpose;
using test_support::TempTree;

// The tests compare these texts with an item's reasons word for word, dash included, so a change
// of wording in the preview has to be made here too.
constexpr std::string_view kPersonal = "Personal data — requires your review";
constexpr std::string_view kRegenerable = "Regenerable cache, log or temporary data";

// A preview context on a temporary home: no system data folders but the ones a test adds.
class UninstallPreviewTest : public ::testing::Test {
protected:
    // Stays the first member: tool_ and policy_ are initialized from home_.path(), and members are
    // built in the order of their declaration.
    testing::TempHome home_;
    testing::UserAppFixture tool_{home_.path()};
    filesystem::SafetyPolicy policy_{home_.path(), home_.path() + "/.local/share/ai.velmor.one"};
    // Owned by the fixture because context() passes on only the object it points to, which has to
    // live as long as the context is used.
    std::unique_ptr<platform::ProcInfo> proc_ = platform::new_proc_info();
    // Empty unless a test fills it. It has to be set before preview(), since context() reads it at
    // each call.
    std::vector<std::string> system_data_;

    // Builds a new context for each preview, so a change to policy_ or system_data_ between two
    // previews takes effect in the second.
    [[nodiscard]] UninstallContext context() const {
        // The search path is spelled out rather than taken from the environment, so the PATH of
        // the person running the tests has no influence.
        ApplicationRoots roots{home_.path(), home_.path() + "/.local/share", system_data_,
                               home_.path() + "/Applications", "/usr/bin:/bin"};
        return UninstallContext{policy_, roots, support::xdg_base_dirs(home_.path()), support::new_process_runner(),
                                *proc_};
    }

    // For paths that must give a preview. A failure is recorded with the error's message, which is
    // read only when the expectation fails, and the caller gets an empty preview. A gtest ASSERT
    // is not possible here because it needs a function that returns void.
    [[nodiscard]] UninstallPreview preview(const std::string& path) const {
        auto built = build_uninstall_preview(context(), path);
        EXPECT_TRUE(built) << built.error().message;
        return built ? *built : UninstallPreview{};
    }

    // Adds to the exclusions already set, since set_exclusions() takes the whole list. The id
    // comes from the count before the addition: with two exclusions present the new one is "x2".
    // It applies to previews built afterwards.
    void protect(filesystem::ExclusionKind kind, const std::string& value) {
        auto exclusions = policy_.clone_exclusions();
        exclusions.push_back(filesystem::Exclusion{fmt::format("x{}", exclusions.size()), kind, value, {}, ""});
        policy_.set_exclusions(std::move(exclusions));
    }
};

// One expected item: path relative to the home, kind, level, preselection.
struct ExpectedItem {
    std::string path;
    std::string kind;
    SafetyLevel level;
    bool selected;
    // Lets EXPECT_EQ compare whole lists; all four fields have to agree.
    bool operator==(const ExpectedItem&) const = default;
};

// gtest finds this through the type's namespace and prints a failed comparison as readable lines
// instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const ExpectedItem& item) {
    return out << item.path << " " << item.kind << " " << filesystem::safety_level_text(item.level) << " "
               << (item.selected ? "selected" : "not selected");
}

// Keeps the order of the preview, so comparing the result also checks the order. Each path has to
// lie below `home`: for the home "/tmp/h", substr(7) turns "/tmp/h/.cache/Tool" into
// ".cache/Tool", the extra 1 being the slash.
std::vector<ExpectedItem> summarize(const UninstallPreview& preview, const std::string& home) {
    std::vector<ExpectedItem> items;
    for (const UninstallItem& item : preview.items) {
        items.push_back({item.path.substr(home.size() + 1), item.kind, item.level, item.selected_by_default});
    }
    return items;
}

struct LeftoverCase {
    // Becomes part of the gtest test name, so it may hold only ASCII letters, digits and
    // underscores and has to be unique among the cases.
    const char* name;
    std::string id;
    std::string app_name;
    std::vector<ExpectedItem> expected;
};

// Shows a case by its name in gtest's output, where the whole expected list would drown the
// message.
void PrintTo(const LeftoverCase& c, std::ostream* out) { *out << c.name; }

class FindsLeftovers : public UninstallPreviewTest, public ::testing::WithParamInterface<LeftoverCase> {};

TEST_P(FindsLeftovers, ListsEachCandidateOnceInPathOrder) {
    const LeftoverCase& c = GetParam();
    // The id and name are set before install(), so that the files on disk belong to this case and
    // not to the fixture's defaults.
    tool_.id = c.id;
    tool_.name = c.app_name;
    tool_.install();
    const UninstallPreview built = preview(tool_.entry());
    // One comparison of the whole list catches an item that is missing, extra, listed twice, out
    // of order or judged differently.
    EXPECT_EQ(summarize(built, home_.path()), c.expected);
    EXPECT_EQ(built.blocked_reason, std::nullopt);
    EXPECT_FALSE(built.app.is_system);
    EXPECT_FALSE(built.app.is_protected);
}

// These two open the lists: the entry comes first, then its program, and only the leftovers after
// them are in path order. That order is by bytes, so ".config/Tool" precedes
// ".config/autostart/..." because capitals sort before small letters.
const ExpectedItem kEntry{".local/share/applications/org.example.Tool.desktop", "Application", SafetyLevel::Review, true};
const ExpectedItem kAppImage{"Applications/Tool.AppImage", "AppImage", SafetyLevel::Review, true};

// "every_kind" expects 12 items. With the id equal to the name, the two cache folders and the two
// settings folders become one each, which leaves 10. A name with a slash yields only the entry and
// its program, without even the folders named after the id. For the name "autostart", the folder
// .config/autostart must not appear as the application's settings, because other applications keep
// their entries there; the single entries inside it are still listed.
INSTANTIATE_TEST_SUITE_P(
    Fixture, FindsLeftovers,
    ::testing::Values(
        LeftoverCase{"every_kind", "org.example.Tool", "Tool",
                     {kEntry, kAppImage,
                      {".cache/Tool", "Caches", SafetyLevel::Safe, true},
                      {".cache/org.example.Tool", "Caches", SafetyLevel::Safe, true},
                      {".config/Tool", "Settings", SafetyLevel::Review, true},
                      {".config/autostart/org.example.Tool.desktop", "Autostart Entry", SafetyLevel::Review, true},
                      {".config/autostart/tray.desktop", "Autostart Entry", SafetyLevel::Review, true},
                      {".config/org.example.Tool", "Settings", SafetyLevel::Review, true},
                      {".local/share/icons/hicolor/48x48/apps/org.example.Tool.png", "Icon", SafetyLevel::Review, true},
                      {".local/share/icons/hicolor/scalable/apps/org.example.Tool.svg", "Icon", SafetyLevel::Review,
                       true},
                      {".local/share/org.example.Tool", "Application Data", SafetyLevel::Review, false},
                      {".local/state/Tool", "State", SafetyLevel::Review, true}}},
        LeftoverCase{"id_equal_to_name",
                     "tool",
                     "tool",
                     {{".local/share/applications/tool.desktop", "Application", SafetyLevel::Review, true},
                      {"Applications/tool.AppImage", "AppImage", SafetyLevel::Review, true},
                      {".cache/tool", "Caches", SafetyLevel::Safe, true},
                      {".config/autostart/tool.desktop", "Autostart Entry", SafetyLevel::Review, true},
                      {".config/autostart/tray.desktop", "Autostart Entry", SafetyLevel::Review, true},
                      {".config/tool", "Settings", SafetyLevel::Review, true},
                      {".local/share/icons/hicolor/48x48/apps/tool.png", "Icon", SafetyLevel::Review, true},
                      {".local/share/icons/hicolor/scalable/apps/tool.svg", "Icon", SafetyLevel::Review, true},
                      {".local/share/tool", "Application Data", SafetyLevel::Review, false},
                      {".local/state/tool", "State", SafetyLevel::Review, true}}},
        LeftoverCase{"name_with_slash",
                     "org.example.Tool",
                     "AC/DC",
                     {kEntry, {"Applications/AC/DC.AppImage", "AppImage", SafetyLevel::Review, true}}},
        LeftoverCase{"name_of_a_shared_folder",
                     "org.example.Tool",
                     "autostart",
                     {kEntry,
                      {"Applications/autostart.AppImage", "AppImage", SafetyLevel::Review, true},
                      {".cache/org.example.Tool", "Caches", SafetyLevel::Safe, true},
                      {".config/autostart/org.example.Tool.desktop", "Autostart Entry", SafetyLevel::Review, true},
                      {".config/autostart/tray.desktop", "Autostart Entry", SafetyLevel::Review, true},
                      {".config/org.example.Tool", "Settings", SafetyLevel::Review, true},
                      {".local/share/icons/hicolor/48x48/apps/org.example.Tool.png", "Icon", SafetyLevel::Review, true},
                      {".local/share/icons/hicolor/scalable/apps/org.example.Tool.svg", "Icon", SafetyLevel::Review,
                       true},
                      {".local/share/org.example.Tool", "Application Data", SafetyLevel::Review, false}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UninstallPreviewTest, JudgesLeftoversAndCountsOnlyWhatIsPreselected) {
    tool_.install();
    // Protects one cache folder that would otherwise be Safe and preselected, as the "every_kind"
    // case shows, so that the change of judgement is visible.
    protect(filesystem::ExclusionKind::Path, tool_.at(".cache/org.example.Tool"));
    const UninstallPreview built = preview(tool_.entry());

    // Added up independently of the preview, to be compared with its total after the loop.
    std::uint64_t selected_bytes = 0;
    for (const UninstallItem& item : built.items) {
        if (item.selected_by_default) selected_bytes += item.size_bytes;
        SCOPED_TRACE(item.path);
        if (item.path == tool_.at(".cache/org.example.Tool")) {
            EXPECT_EQ(item.level, SafetyLevel::Protected);
            EXPECT_FALSE(item.selected_by_default);
            // A protected item is still measured. Its size above zero is also what gives the total
            // below its meaning: a total that wrongly included this folder would differ from the
            // sum.
            EXPECT_GT(item.size_bytes, 0U);
        } else if (item.kind == "Application Data") {
            // Reasons are compared as a list, so their order counts as well as their text.
            EXPECT_EQ(item.reasons, (std::vector<std::string>{std::string(kPersonal),
                                                              "May contain documents you created in this app"}));
        } else if (item.path == tool_.at(".config/org.example.Tool")) {
            EXPECT_EQ(item.reasons, (std::vector<std::string>{"Tool configuration", std::string(kPersonal)}));
        } else if (item.path == tool_.at(".cache/Tool")) {
            EXPECT_EQ(item.reasons, std::vector<std::string>{std::string(kRegenerable)});
        }
    }
    // The total covers what is preselected, not what is listed: the protected cache and the
    // application data are left out.
    EXPECT_EQ(built.total_bytes, selected_bytes);
    EXPECT_GT(built.total_bytes, 0U);

    // The record is the inventory's, with the size of the entry and its program.
    EXPECT_EQ(built.app.name, "Tool");
    EXPECT_EQ(built.app.bundle_id, "org.example.Tool");
    EXPECT_EQ(built.app.path, tool_.entry());
    EXPECT_EQ(built.app.executable, "Tool.AppImage");
    // Items 0 and 1 are the entry and its program. Leftovers do not count towards the size of the
    // application itself.
    EXPECT_EQ(built.app.size_bytes, built.items[0].size_bytes + built.items[1].size_bytes);
    EXPECT_FALSE(built.is_running);
}

// Without a desktop entry there is no id to read, so the file name "Tool.AppImage" serves as the
// bundle id.
TEST_F(UninstallPreviewTest, ABareAppImageIsItsOwnApplicationItem) {
    tool_.write_appimage();
    tool_.write_leftovers();
    const UninstallPreview built = preview(tool_.appimage());
    // An ASSERT, because items[0] is read next and must exist.
    ASSERT_FALSE(built.items.empty());
    EXPECT_EQ(built.items[0].path, tool_.appimage());
    EXPECT_EQ(built.items[0].kind, "Application");
    EXPECT_EQ(built.app.bundle_id, "Tool.AppImage");
    // No program item: the AppImage is the application.
    for (std::size_t i = 1; i < built.items.size(); ++i) EXPECT_NE(built.items[i].kind, "AppImage");
}

// The cases follow three grounds for refusal: a path that is relative or contains "..", a path
// that is not an existing application file, and a desktop entry that exists but does not describe
// an application. Only the last gives InvalidArgument.
TEST_F(UninstallPreviewTest, RefusesWhatIsNoApplication) {
    TempTree tree;
    const std::string text_file = tree.write_file("notes.txt", "x");
    const std::string link_entry = tree.write_file("share/applications/link.desktop",
                                                   "[Desktop Entry]\nType=Link\nName=Site\nURL=https://example.org\n");
    const std::string broken_entry = tree.write_file("share/applications/broken.desktop", "not a key file\n");
    const struct {
        std::string path;
        error::ErrorKind kind;
        std::string message;
    } cases[] = {
        {"relative/tool.desktop", error::ErrorKind::InvalidPath, "invalid app path"},
        {"/opt/../etc/tool.desktop", error::ErrorKind::InvalidPath, "invalid app path"},
        {text_file, error::ErrorKind::InvalidPath, "not an application bundle"},
        {tree.path("missing.desktop"), error::ErrorKind::InvalidPath, "not an application bundle"},
        {link_entry, error::ErrorKind::InvalidArgument, "the application has no readable desktop entry"},
        {broken_entry, error::ErrorKind::InvalidArgument, "the application has no readable desktop entry"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Calls the builder directly, since preview() would record the expected error as a test
        // failure.
        const auto built = build_uninstall_preview(context(), c.path);
        // Stops the test on an unexpected success, because error() may be read only when there is
        // no value.
        ASSERT_FALSE(built);
        EXPECT_EQ(built.error().kind, c.kind);
        EXPECT_EQ(built.error().message, c.message);
    }
}

// ---------------------------------------------------------------------------
// Blocking.

TEST_F(UninstallPreviewTest, ARunningProgramBlocksUntilItEnds) {
    tool_.write_entry();
    testing::RunningProgram running(tool_.appimage());
    // Everything below depends on the program being seen at this path, so the test ends here if it
    // did not start.
    ASSERT_TRUE(running.started(tool_.appimage()));
    UninstallPreview built = preview(tool_.entry());
    EXPECT_TRUE(built.is_running);
    EXPECT_EQ(built.blocked_reason, "Quit Tool before uninstalling.");
    // Running blocks the uninstall but is not a protection: the two are reported separately.
    EXPECT_FALSE(built.app.is_protected);

    // Protected and running: the protection is the reason, and the running flag wins for `protected`.
    protect(filesystem::ExclusionKind::Application, tool_.id);
    built = preview(tool_.entry());
    EXPECT_TRUE(built.is_running);
    EXPECT_EQ(built.blocked_reason, "You protected this application.");
    EXPECT_FALSE(built.app.is_protected);

    // The exclusion stays in place while the program ends, so the next preview shows what the
    // protection does alone.
    running.stop();
    built = preview(tool_.entry());
    EXPECT_FALSE(built.is_running);
    EXPECT_EQ(built.blocked_reason, "You protected this application.");
    EXPECT_TRUE(built.app.is_protected);
    // With the program ended and no exclusion left, nothing blocks any more.
    policy_.set_exclusions({});
    EXPECT_EQ(preview(tool_.entry()).blocked_reason, std::nullopt);
}

TEST_F(UninstallPreviewTest, NamesWhatInstalledASystemApplication) {
    TempTree tree;
    // Outside the temporary home, as it lies in a tree of its own. The user entry that points to
    // it is inside the home, so the place of the program alone decides that case.
    const std::string outside_program = tree.write_file("opt/tool/bin/tool", "#!/bin/sh\n");
    ::chmod(outside_program.c_str(), 0755);
    const std::string flatpak_exports = tree.path("flatpak/exports/share");
    // Its Exec line starts a program in /usr/bin, yet the expected reason names Flatpak and not
    // the package manager.
    const std::string flatpak_entry =
        tree.write_file("flatpak/exports/share/applications/org.example.Flat.desktop",
                        "[Desktop Entry]\nType=Application\nName=Flat\nExec=/usr/bin/flatpak run --branch=stable "
                        "org.example.Flat\nX-Flatpak=org.example.Flat\n");
    // Makes the exports folder one of the system data folders, so the entry lies in an
    // applications folder that the context knows.
    system_data_ = {flatpak_exports};
    // The reverse of the outside program: here the program is in the home and only the entry lies
    // elsewhere, which is enough to block.
    const std::string outside_entry = tree.write_file(
        "elsewhere/org.example.Tool.desktop", "[Desktop Entry]\nType=Application\nName=Tool\nExec=" + tool_.appimage() + "\n");
    tool_.write_appimage();

    // The package case relies on /usr/bin/dpkg being installed by the package manager of the
    // machine that runs the tests.
    const struct {
        const char* name;
        std::string program;  // of the user entry; empty: the path below is previewed instead
        std::string path;
        std::string reason;
    } cases[] = {
        {"package", "/usr/bin/dpkg", "",
         "Installed by the package manager (dpkg). Remove it with the package manager."},
        {"program_outside_home", outside_program, "",
         "Installed outside your home folder. Removing it needs administrator rights."},
        {"entry_outside_home", "", outside_entry,
         "Installed outside your home folder. Removing it needs administrator rights."},
        {"flatpak", "", flatpak_entry, "Installed with Flatpak. Remove it with Flatpak or your software centre."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Overwrites the one user entry with another program, so the cases have to run one after
        // the other, each previewed right after its write.
        if (!c.program.empty()) tool_.write_entry(c.program);
        const UninstallPreview built = preview(c.path.empty() ? tool_.entry() : c.path);
        EXPECT_TRUE(built.app.is_system);
        EXPECT_EQ(built.blocked_reason, c.reason);
        // dpkg itself may be at work on a shared machine: then the running flag wins.
        EXPECT_EQ(built.app.is_protected, !built.is_running);
        EXPECT_FALSE(built.items.empty());  // the list is still shown
    }

    // Puts the fixture's own program back into the entry. Otherwise the entry would still name the
    // program outside the home, and the application would count as a system one.
    tool_.write_entry();
    protect(filesystem::ExclusionKind::Application, tool_.id);
    const UninstallPreview excluded = preview(tool_.entry());
    // The user's protection sets is_protected without turning the application into a system one.
    EXPECT_FALSE(excluded.app.is_system);
    EXPECT_EQ(excluded.blocked_reason, "You protected this application.");
    EXPECT_TRUE(excluded.app.is_protected);
}

// ---------------------------------------------------------------------------

TEST_F(UninstallPreviewTest, ChecksTheApplicationAndItsProgramForUninstallingAndTheRestAsLeftovers) {
    tool_.install();
    const UninstallPreview built = preview(tool_.entry());
    // The third path spells the program with a double slash, a "." and a trailing slash and must
    // still be recognized, so a plain string comparison would not do. "Documents/unrelated" is not
    // in the preview at all and gets the leftover purpose, as does every path here that is neither
    // the entry nor the program.
    const struct {
        std::string path;
        SafetyPurpose purpose;
    } cases[] = {
        {tool_.entry(), SafetyPurpose::Uninstall},
        {tool_.appimage(), SafetyPurpose::Uninstall},
        {home_.path() + "//Applications/./Tool.AppImage/", SafetyPurpose::Uninstall},
        {tool_.at(".config/org.example.Tool"), SafetyPurpose::UninstallLeftover},
        {tool_.at(".local/share/org.example.Tool"), SafetyPurpose::UninstallLeftover},
        {tool_.at("Documents/unrelated"), SafetyPurpose::UninstallLeftover},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(choose_safety_purpose(built, c.path), c.purpose);
    }
}

}  // namespace
}  // namespace velmor::applications
