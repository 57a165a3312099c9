/*
 * Checks how a path's text becomes a safety verdict, from lexical normalization, component
 * comparison, parent-link resolution and the repository search up to classify_path_safety and the
 * JSON reply of evaluate_safety. Most cases are table rows of path, purpose, level and reasons,
 * written with $HOME, $DATA and $ROOT and expanded against a FakeHome, a temporary tree on disk.
 * The table suites on a FakeHome build it once, then the policy that points into it, and drop them
 * in reverse order. Tests that add links or repositories of their own make a separate FakeHome, so
 * the shared trees stay as their rows expect. Reason lists are mostly compared whole, which makes
 * their order part of what is tested.
 */
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "filesystem/exclusion.hpp"
#include "support/path_components.hpp"
#include "filesystem/safety.hpp"
#include "support/temp_home.hpp"

namespace velmor::filesystem {

// gtest finds PrintTo by argument-dependent lookup in the namespace that declares SafetyLevel.
// Inside the unnamed namespace below it would not be found, and failures would not show the
// level's text.
void PrintTo(SafetyLevel level, std::ostream* out) { *out << safety_level_text(level); }

namespace {

namespace fs = std::filesystem;

// The one reason for text that cannot be judged at all: relative, empty, with a ".." component or
// with a NUL byte.
constexpr std::string_view kNotNormalized = "Path is not an absolute, normalized path";
constexpr std::string_view kPersonal = "Personal data — requires your review";
constexpr std::string_view kRegenerable = "Regenerable cache, log or temporary data";
// Reasons the engine gives for system locations and application-managed libraries.
std::string system_location(std::string_view location) {
    return fmt::format("System location ({})", location);
}
// Rows keep only string_views, so these strings need static storage. A system_location call
// written inside a row would leave a view of a destroyed temporary.
const std::string kSystemFolder = system_location("/System");
const std::string kEtcFolder = system_location("/etc");
const std::string kUsrBinFolder = system_location("/usr/bin");
const std::string_view kManagedLibrary = "Inside a Photos/Music/TV library managed by its application";

// A throw-away home folder in a fresh temporary directory:
//   $ROOT/.git          a repository the home happens to sit in (must never count)
//   $ROOT/me            the home folder, itself a dotfiles repository (must never count)
//   $HOME/code/app      a repository with target/ and src/
// plus the folders the rows below walk through, so that parents really resolve.
class FakeHome {
public:
    // Builds the tree in steps that depend on each other: the fresh root, the paths derived from
    // it, the folders, then the database file that needs its folder.
    FakeHome() {
        // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
        // string and holds the real path afterwards.
        std::string pattern = (fs::temp_directory_path() / "velmor-safety-XXXXXX").string();
        // On failure nothing has been created yet, and since the constructor throws, the
        // destructor does not run.
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        // The home lies one level below the root so that there can be a .git both in it and above
        // it.
        home_ = root_ + "/me";
        data_dir_ = home_ + "/Library/Application Support/ai.velmor.one";
        // Parents are created along the way, so only the deepest folders need listing.
        // com.example.Editor and com.example.editor differ in case alone; the exclusion rows use
        // the pair to show that application names are compared with case.
        for (const char* folder : {".git", "me/.git", "me/.ssh", "me/.config/tool", "me/.docker/contexts",
                                   "me/Downloads", "me/Projects/site", "me/Applications/Tool.app",
                                   "me/Library/Caches/com.example.Editor", "me/Library/Caches/com.example.editor",
                                   "me/Library/Mail/V10", "me/Library/Application Support/ai.velmor.one",
                                   "me/Library/Containers/com.example.App/Data/Library/Caches",
                                   "me/Library/Containers/com.example.App/Data/Documents",
                                   "me/Pictures/Photos Library.photoslibrary/originals", "me/code/app/.git",
                                   "me/code/app/target/debug", "me/code/app/src"}) {
            fs::create_directories(root_ + "/" + folder);
        }
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before a test looks at it.
        std::ofstream(data_dir_ + "/velmor.db") << "db";
    }
    // The error_code overload does not throw on a file system error, which matters because an
    // exception leaving a destructor ends the program. remove_all deletes symbolic links without
    // following them, so links added by a test cause no trouble.
    ~FakeHome() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    // A copy would hold the same root_, and whichever object died first would delete the tree
    // under the other.
    FakeHome(const FakeHome&) = delete;
    FakeHome& operator=(const FakeHome&) = delete;

    const std::string& root() const { return root_; }
    const std::string& home() const { return home_; }
    const std::string& data_dir() const { return data_dir_; }

    // Rows are written with $HOME, $DATA and $ROOT standing for the fixture's folders.
    std::string expand(std::string_view pattern) const {
        std::string text(pattern);
        for (const auto& [name, value] : {std::pair<std::string, std::string>{"$HOME", home_},
                                          {"$DATA", data_dir_}, {"$ROOT", root_}}) {
            // The search resumes behind the inserted value, so a real path is not scanned again
            // for the name it has just replaced.
            for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size())) {
                text.replace(at, name.size(), value);
            }
        }
        return text;
    }

private:
    // The directory made by mkdtemp and the one the destructor removes; home_ and data_dir_ both
    // lie inside it.
    std::string root_;
    std::string home_;
    std::string data_dir_;
};

// Expected reasons can hold placeholders too, as in "Build output inside project $HOME/code/app".
// The order is kept, because callers compare whole lists.
std::vector<std::string> expand_all(const FakeHome& home, const std::vector<std::string_view>& patterns) {
    std::vector<std::string> texts;
    for (const std::string_view pattern : patterns) texts.push_back(home.expand(pattern));
    return texts;
}

// ---------------------------------------------------------------------------

struct NormalizeCase {
    const char* name;
    // A view instead of a C string, so that a row can hold a NUL byte in the middle of its path.
    std::string_view text;
    std::optional<std::string_view> normalized;  // nullopt: refused
};

// Without this, gtest would print the bytes of the struct as the parameter. It may stay in the
// unnamed namespace because NormalizeCase is declared there too.
void PrintTo(const NormalizeCase& c, std::ostream* out) { *out << c.name; }

class NormalizeAbsolutePath : public ::testing::TestWithParam<NormalizeCase> {};

// Works on text alone: the paths in the table need not exist on the machine.
TEST_P(NormalizeAbsolutePath, GivesTheLexicalFormOrNothing) {
    const NormalizeCase& c = GetParam();
    const auto normalized = support::normalize_absolute_path(c.text);
    if (c.normalized) {
        ASSERT_TRUE(normalized.has_value());
        EXPECT_EQ(*normalized, *c.normalized);
    } else {
        // The message is evaluated only when the expectation fails, that is, when there is a
        // value, so the dereference does not touch an empty optional.
        EXPECT_FALSE(normalized.has_value()) << *normalized;
    }
}

using namespace std::string_view_literals;

// Repeated slashes, "." and a trailing slash are dropped, while ".." is refused instead of being
// folded: without looking at links, "/a/../b" need not mean "/b". Names such as "..b" and "..."
// are ordinary. The NUL row needs the sv suffix, as a plain literal would end at the NUL and be
// the valid path "/a".
INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizeAbsolutePath,
    ::testing::Values(NormalizeCase{"dots_and_repeated_slashes", "/a//b/./c/", "/a/b/c"},
                      NormalizeCase{"root", "/", "/"}, NormalizeCase{"root_spelled_long", "//./", "/"},
                      NormalizeCase{"names_that_start_with_dots", "/a/..b/.../.c", "/a/..b/.../.c"},
                      NormalizeCase{"empty", "", std::nullopt}, NormalizeCase{"relative", "a/b", std::nullopt},
                      NormalizeCase{"tilde", "~/a", std::nullopt},
                      NormalizeCase{"parent_component", "/a/../b", std::nullopt},
                      NormalizeCase{"trailing_parent_component", "/a/..", std::nullopt},
                      NormalizeCase{"nul_byte", "/a\0b"sv, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------

// Whole components only, whichever byte the path and the folder first differ in.
TEST(RelativeBelow, ComparesWholeComponents) {
    struct Case {
        std::string_view path, base;
        // Two results look alike but differ: {} means the path is not below the base, while ""
        // means it is the base itself.
        std::optional<std::string_view> below;
    };
    // "/a/bc" shares its first four characters with "/a/b" but differs in the component, so it is
    // not below it. The base "/" is the special case that already ends in a slash: "/x/y" still
    // gives "x/y" there. In the last row the base is longer than the path.
    for (const Case& c : {Case{"/usr/lib/x", "/usr", "lib/x"}, Case{"/usr", "/usr", ""}, Case{"/a/bc", "/a/b", {}},
                          Case{"/ab/c", "/ac", {}}, Case{"/usr", "/u", {}}, Case{"/u/x", "/u", "x"},
                          Case{"/a", "/ab", {}}, Case{"/x/y", "/", "x/y"}, Case{"/", "/", ""},
                          Case{"/home/u", "/home/u/Documents", {}}}) {
        EXPECT_EQ(support::relative_below(c.path, c.base), c.below) << c.path << " below " << c.base;
    }
}

// ---------------------------------------------------------------------------

TEST(ResolveParentSymlinks, ResolvesTheParentButNotTheLastComponent) {
    const FakeHome home;
    // Two links chained through Downloads: linked leads to Downloads, and Downloads/keys leads to
    // .ssh. One path can thus have a link as parent and another as last component.
    fs::create_directory_symlink(home.home() + "/Downloads", home.home() + "/linked");
    fs::create_directory_symlink(home.home() + "/.ssh", home.home() + "/Downloads/keys");

    // x.zip does not exist, so the last component is not required to. The expected value contains
    // home() unresolved, which holds only while the temporary folder's own path has no links in
    // it.
    EXPECT_EQ(resolve_parent_symlinks(home.home() + "/linked//./x.zip").value(), home.home() + "/Downloads/x.zip");
    // The link itself stays a link: only its parent is resolved.
    EXPECT_EQ(resolve_parent_symlinks(home.home() + "/linked/keys").value(), home.home() + "/Downloads/keys");
    // The root has no parent to resolve and is returned as it is.
    EXPECT_EQ(resolve_parent_symlinks("/").value(), "/");
}

TEST(ResolveParentSymlinks, FailsWithAnIoError) {
    const FakeHome home;
    // Here it is the parent that is missing, which is an error, unlike the missing last component
    // in the test above.
    const auto missing = resolve_parent_symlinks(home.home() + "/no-such-folder/x");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);

    // These are forms that normalization refuses. They give invalid_argument, so a caller can tell
    // a malformed path from a folder that is not there.
    for (const std::string_view text : {"relative/x"sv, "/a/../b"sv, ""sv}) {
        const auto invalid = resolve_parent_symlinks(text);
        ASSERT_FALSE(invalid.has_value()) << text;
        EXPECT_EQ(invalid.error(), std::errc::invalid_argument) << text;
        // The message is fixed wording, not the system's text for the error code, so it is checked
        // separately.
        EXPECT_EQ(invalid.error().message(), "invalid path");
    }
}

// ---------------------------------------------------------------------------

TEST(FindRepositoryRoot, FindsTheNearestMarkerBelowTheHomeFolder) {
    // This test adds repositories and a link, so it works on a tree of its own.
    const FakeHome home;
    const SafetyPolicy policy(home.home(), home.data_dir());
    fs::create_directories(home.home() + "/hg/repo/lib");
    std::ofstream(home.home() + "/hg/repo/.hg") << "";  // a marker may be a file
    fs::create_directories(home.home() + "/svn/wc/.svn");
    // A repository inside another one: app has its own .git, so the search must stop at the nearer
    // inner folder.
    fs::create_directories(home.home() + "/code/app/vendor/inner/.git");
    fs::create_directory_symlink(home.home() + "/code/app", home.home() + "/Downloads/app-link");

    // x.py does not exist. The search climbs from there past lib to repo, where the marker is.
    EXPECT_EQ(find_repository_root(policy, home.home() + "/hg/repo/lib/x.py"), home.home() + "/hg/repo");
    // The path is the repository itself, so the climb has to test its starting point and not just
    // the parents.
    EXPECT_EQ(find_repository_root(policy, home.home() + "/svn/wc"), home.home() + "/svn/wc");
    EXPECT_EQ(find_repository_root(policy, home.home() + "/code/app/vendor/inner/a.c"),
              home.home() + "/code/app/vendor/inner");
    // Two missing levels do not end the search; it goes on upwards to the first folder with a
    // marker.
    EXPECT_EQ(find_repository_root(policy, home.home() + "/code/app/src/missing/deeper"), home.home() + "/code/app");
    // A link to a repository is not entered: the search starts beside it.
    EXPECT_EQ(find_repository_root(policy, home.home() + "/Downloads/app-link"), std::nullopt);
    // The home folder holds .git and its parent too; neither is ever a root.
    EXPECT_EQ(find_repository_root(policy, home.home() + "/Downloads/x.zip"), std::nullopt);
    // The home has its own .git, yet asking about it directly finds nothing either.
    EXPECT_EQ(find_repository_root(policy, home.home()), std::nullopt);
    // Starting outside the home, $ROOT does count: its .git is ignored only for paths at or below
    // the home folder.
    EXPECT_EQ(find_repository_root(policy, home.root() + "/elsewhere/x"), home.root());
}

// ---------------------------------------------------------------------------

struct ClassifyCase {
    const char* name;
    // A pattern for FakeHome::expand. Some rows are malformed on purpose, so nothing may normalize
    // it before the call under test.
    std::string_view path;
    SafetyPurpose purpose;
    // Checked separately from the reasons, since equal reasons can go with different levels:
    // config and config_leftover list the same two, one as Protected and one as Review.
    SafetyLevel level;
    std::vector<std::string_view> reasons;
};

void PrintTo(const ClassifyCase& c, std::ostream* out) { *out << c.name; }

// The rows only read the tree, so one fake home serves a whole table.
class ClassifyOnFakeHome : public ::testing::TestWithParam<ClassifyCase> {
protected:
    // Runs once for each instantiation, because gtest treats Locations and LinuxProfile as
    // separate suites. The second starts with a new tree, policy and cache after the first has
    // been torn down.
    static void SetUpTestSuite() {
        home_ = std::make_unique<FakeHome>();
        // Has to come before the policy, and as a local object it lives until the function ends,
        // so it covers the policy's construction.
        const testing::XdgVariablesUnset defaults;  // the user's applications folder under the fake home
        policy_ = std::make_unique<SafetyPolicy>(home_->home(), home_->data_dir());
        // Begins empty for each tree, because what it remembers is tied to that tree's folders.
        lookups_ = std::make_unique<SafetyLookupCache>();
    }
    // Goes backwards through SetUpTestSuite, so the cache and the policy are gone before the
    // folders they refer to are deleted.
    static void TearDownTestSuite() {
        lookups_.reset();
        policy_.reset();
        home_.reset();
    }

    // Static because SetUpTestSuite is static and gtest creates a new fixture object per row;
    // inline allows the definition inside the class.
    static inline std::unique_ptr<FakeHome> home_;
    static inline std::unique_ptr<SafetyPolicy> policy_;
    static inline std::unique_ptr<SafetyLookupCache> lookups_;  // shared by every row
};

// Classifies each path up to three times: without a cache as the reference, with the shared cache,
// and with the hint that the entry is not a folder. The later verdicts must equal the first in
// path, level and reasons.
TEST_P(ClassifyOnFakeHome, GivesTheLevelAndReasons) {
    const ClassifyCase& c = GetParam();
    const std::string path = home_->expand(c.path);
    const PathSafety verdict = classify_path_safety(*policy_, path, c.purpose);
    // The verdict carries the text as it was asked, even where judging works on another form:
    // "$HOME//.ssh/./id_ed25519" comes back with its extra slash and dot.
    EXPECT_EQ(verdict.path, path);
    EXPECT_EQ(verdict.level, c.level);
    EXPECT_EQ(verdict.reasons, expand_all(*home_, c.reasons));
    // The same verdict when the folder reads come from a cache that earlier
    // rows filled (real paths, repositories found or not found on the way).
    EXPECT_EQ(classify_path_safety(*policy_, path, c.purpose, *lookups_), verdict);
    // A caller that knows the entry is no folder (a file a walk found, or none
    // at all) is spared reading it, for the same verdict.
    std::error_code ignored;
    // symlink_status does not follow a link, so a link to a folder counts as no folder. A missing
    // entry does too, which lets most rows take this branch although few of their files exist.
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(path, ignored))) {
        EXPECT_EQ(classify_path_safety(*policy_, path, c.purpose, *lookups_, KnownEntry::NotFolder), verdict);
    }
}

constexpr auto kC = SafetyPurpose::Cleanup;
// Sorting files is as strict about applications as cleaning up: both rows for
// /Applications/Tool.app expect Protected with the same reasons.
constexpr auto kO = SafetyPurpose::Organize;
// Relaxes two rules: the application's own data goes from Blocked to Review, and so does
// repository source from Protected. System folders stay Blocked, as the /var/lib/x row shows.
constexpr auto kQ = SafetyPurpose::Quarantine;
// Lifts the application rule, so /Applications/Tool.app drops from Protected to Review and only
// the personal-data reason is left.
constexpr auto kU = SafetyPurpose::Uninstall;
// Lowers tool configuration from Protected to Review but keeps both reasons. Key folders stay
// Blocked and menu entries stay Protected, unlike under kU.
constexpr auto kL = SafetyPurpose::UninstallLeftover;
constexpr auto kSafe = SafetyLevel::Safe;
constexpr auto kReview = SafetyLevel::Review;
constexpr auto kProtected = SafetyLevel::Protected;
constexpr auto kBlocked = SafetyLevel::Blocked;

// Blocked rows have exactly one reason. Protected rows name the specific rule first and the
// personal-data reason last, while build output and caches are not called personal. Several rows
// come in pairs that mark a border: /usr/bin is blocked but /usr/local is not, and
// .docker/config.json is protected but its neighbour in contexts is not.
INSTANTIATE_TEST_SUITE_P(
    Locations, ClassifyOnFakeHome,
    ::testing::Values(
        ClassifyCase{"relative", "Downloads/x.zip", kC, kBlocked, {kNotNormalized}},
        ClassifyCase{"parent_component", "$HOME/Downloads/../.ssh/id", kC, kBlocked, {kNotNormalized}},
        ClassifyCase{"empty", "", kC, kBlocked, {kNotNormalized}},
        ClassifyCase{"nul_byte", "$HOME/Downloads/a\0b"sv, kC, kBlocked, {kNotNormalized}},
        ClassifyCase{"root", "/", kC, kBlocked, {"The root of the startup disk"}},
        ClassifyCase{"root_spelled_long", "//./", kC, kBlocked, {"The root of the startup disk"}},
        ClassifyCase{"macos_system", "/System/Applications/Mail.app", kC, kBlocked, {kSystemFolder}},
        ClassifyCase{"etc", "/etc/hosts", kC, kBlocked, {kEtcFolder}},
        ClassifyCase{"usr_bin", "/usr/bin/env", kC, kBlocked, {kUsrBinFolder}},
        ClassifyCase{"usr_local_is_not_usr", "/usr/local/bin/tool", kC, kReview, {kPersonal}},
        ClassifyCase{"top_level_tmp", "/tmp", kC, kBlocked, {"Top-level system folder"}},
        ClassifyCase{"top_level_library", "/Library", kC, kBlocked, {"Top-level system folder"}},
        ClassifyCase{"tmp_file", "/tmp/x", kC, kReview, {kPersonal}},
        ClassifyCase{"private_var_folders", "/private/var/folders/zz/T/x", kC, kSafe, {kRegenerable}},
        ClassifyCase{"library_caches_outside_home", "/Library/Caches/com.example/x", kC, kSafe, {kRegenerable}},
        ClassifyCase{"home", "$HOME", kC, kBlocked, {"Your home folder"}},
        ClassifyCase{"home_with_trailing_slash", "$HOME/", kC, kBlocked, {"Your home folder"}},
        ClassifyCase{"user_home", "/Users/guest", kC, kBlocked, {"A user home folder"}},
        ClassifyCase{"home_caches_itself", "$HOME/Library/Caches", kC, kBlocked,
                     {"The ~/Library/Caches folder itself"}},
        ClassifyCase{"home_downloads_itself", "$HOME/Downloads", kC, kBlocked, {"The ~/Downloads folder itself"}},
        ClassifyCase{"cache_file", "$HOME/Library/Caches/com.example.Editor/blob", kC, kSafe, {kRegenerable}},
        ClassifyCase{"cache_file_missing_parents", "$HOME/Library/Caches/gone/deeper/x", kC, kSafe, {kRegenerable}},
        ClassifyCase{"ssh_key", "$HOME/.ssh/id_ed25519", kC, kBlocked, {"Security-sensitive location (~/.ssh)"}},
        ClassifyCase{"ssh_key_spelled_loosely", "$HOME//.ssh/./id_ed25519", kC, kBlocked,
                     {"Security-sensitive location (~/.ssh)"}},
        ClassifyCase{"tcc", "$HOME/Library/Application Support/com.apple.TCC/TCC.db", kC, kBlocked,
                     {"Security-sensitive location (~/Library/Application Support/com.apple.TCC)"}},
        ClassifyCase{"data_dir_for_cleanup", "$DATA/velmor.db", kC, kBlocked,
                     {"Velmor's own vault, database or quarantine"}},
        ClassifyCase{"data_dir_for_quarantine", "$DATA/velmor.db", kQ, kReview, {kPersonal}},
        ClassifyCase{"mail", "$HOME/Library/Mail/V10/msg.emlx", kC, kProtected, {"Mail data", kPersonal}},
        ClassifyCase{"config", "$HOME/.config/tool/settings.json", kC, kProtected, {"Tool configuration", kPersonal}},
        ClassifyCase{"docker_config_file", "$HOME/.docker/config.json", kC, kProtected,
                     {"Container registry credentials", kPersonal}},
        ClassifyCase{"docker_other_file", "$HOME/.docker/contexts/meta.json", kC, kReview, {kPersonal}},
        ClassifyCase{"photos_library", "$HOME/Pictures/Photos Library.photoslibrary/originals/IMG_1.heic", kC,
                     kProtected, {kManagedLibrary, kPersonal}},
        ClassifyCase{"application_cleanup", "/Applications/Tool.app", kC, kProtected,
                     {"Applications are removed only through the uninstaller", kPersonal}},
        ClassifyCase{"application_organize", "/Applications/Tool.app", kO, kProtected,
                     {"Applications are removed only through the uninstaller", kPersonal}},
        ClassifyCase{"application_uninstall", "/Applications/Tool.app", kU, kReview, {kPersonal}},
        ClassifyCase{"home_application_cleanup", "$HOME/Applications/Tool.app", kC, kProtected,
                     {"Applications are removed only through the uninstaller", kPersonal}},
        ClassifyCase{"build_output", "$HOME/code/app/target/debug/app", kC, kReview,
                     {"Build output inside project $HOME/code/app"}},
        ClassifyCase{"build_output_folder", "$HOME/code/app/target", kC, kReview,
                     {"Build output inside project $HOME/code/app"}},
        ClassifyCase{"repository_source", "$HOME/code/app/src/main.c", kC, kProtected,
                     {"Part of an active source repository ($HOME/code/app)", kPersonal}},
        ClassifyCase{"repository_root", "$HOME/code/app", kC, kProtected,
                     {"Part of an active source repository ($HOME/code/app)", kPersonal}},
        ClassifyCase{"repository_source_quarantine", "$HOME/code/app/src/main.c", kQ, kReview, {kPersonal}},
        ClassifyCase{"container_cache", "$HOME/Library/Containers/com.example.App/Data/Library/Caches/x", kC, kSafe,
                     {kRegenerable}},
        ClassifyCase{"container_document", "$HOME/Library/Containers/com.example.App/Data/Documents/x", kC, kReview,
                     {kPersonal}},
        ClassifyCase{"downloads_file", "$HOME/Downloads/x.zip", kC, kReview, {kPersonal}},
        ClassifyCase{"downloads_file_spelled_loosely", "$HOME//Downloads/./x.zip", kC, kReview, {kPersonal}}),
    [](const auto& info) { return std::string(info.param.name); });

// On top of the macOS tables: system folders are blocked, other people's and
// shared data is protected, the desktop key stores are security-sensitive.
INSTANTIATE_TEST_SUITE_P(
    LinuxProfile, ClassifyOnFakeHome,
    ::testing::Values(
        ClassifyCase{"boot", "/boot/vmlinuz", kC, kBlocked, {"Linux system location (/boot)"}},
        ClassifyCase{"proc_through_self_link", "/proc/self/status", kC, kBlocked, {"Linux system location (/proc)"}},
        ClassifyCase{"sys", "/sys/kernel", kC, kBlocked, {"Linux system location (/sys)"}},
        ClassifyCase{"run", "/run/user/0/bus", kC, kBlocked, {"Linux system location (/run)"}},
        ClassifyCase{"usr_libx32", "/usr/libx32/libc.so", kC, kBlocked, {"Linux system location (/usr/libx32)"}},
        ClassifyCase{"var_lib", "/var/lib/dpkg/status", kC, kBlocked, {"Linux system location (/var/lib)"}},
        ClassifyCase{"var_spool", "/var/spool/cron/x", kC, kBlocked, {"Linux system location (/var/spool)"}},
        ClassifyCase{"snap", "/snap/core/1", kC, kBlocked, {"Linux system location (/snap)"}},
        ClassifyCase{"root_home", "/root/.bashrc", kC, kBlocked, {"Linux system location (/root)"}},
        ClassifyCase{"lost_found", "/lost+found/#123", kC, kBlocked, {"Linux system location (/lost+found)"}},
        ClassifyCase{"system_folder_even_for_quarantine", "/var/lib/x", kQ, kBlocked,
                     {"Linux system location (/var/lib)"}},
        ClassifyCase{"homes_root", "/home", kC, kBlocked, {"Top-level system folder"}},
        ClassifyCase{"other_user_home", "/home/guest", kC, kBlocked, {"A user home folder"}},
        ClassifyCase{"inside_other_user_home", "/home/guest/notes.txt", kC, kProtected,
                     {kPersonal, "Inside another user's home folder"}},
        ClassifyCase{"other_user_cache", "/home/guest/.cache/x", kC, kProtected,
                     {kPersonal, "Inside another user's home folder"}},
        ClassifyCase{"media", "/media/usb/photo.jpg", kC, kProtected, {kPersonal, "Mounted volume (/media)"}},
        ClassifyCase{"mnt", "/mnt/backup/x", kC, kProtected, {kPersonal, "Mounted volume (/mnt)"}},
        ClassifyCase{"srv", "/srv/www/index.html", kC, kProtected,
                     {kPersonal, "Data served by this computer (/srv)"}},
        ClassifyCase{"keyrings", "$HOME/.local/share/keyrings/login.keyring", kC, kBlocked,
                     {"Security-sensitive location (~/.local/share/keyrings)"}},
        ClassifyCase{"pki", "$HOME/.pki/nssdb/cert9.db", kC, kBlocked, {"Security-sensitive location (~/.pki)"}},
        ClassifyCase{"other_local_share", "$HOME/.local/share/recently-used.xbel", kC, kReview, {kPersonal}},
        ClassifyCase{"user_entry_cleanup", "$HOME/.local/share/applications/tool.desktop", kC, kProtected,
                     {"Applications are removed only through the uninstaller", kPersonal}},
        ClassifyCase{"user_entries_folder_organize", "$HOME/.local/share/applications", kO, kProtected,
                     {"Applications are removed only through the uninstaller", kPersonal}},
        ClassifyCase{"user_entry_leftover", "$HOME/.local/share/applications/tool.desktop", kL, kProtected,
                     {"Applications are removed only through the uninstaller", kPersonal}},
        ClassifyCase{"user_entry_uninstall", "$HOME/.local/share/applications/tool.desktop", kU, kReview, {kPersonal}},
        ClassifyCase{"config_leftover", "$HOME/.config/tool/settings.json", kL, kReview,
                     {"Tool configuration", kPersonal}},
        ClassifyCase{"ssh_leftover", "$HOME/.ssh/id_ed25519", kL, kBlocked, {"Security-sensitive location (~/.ssh)"}},
        ClassifyCase{"cache_leftover", "$HOME/.cache/tool", kL, kSafe, {kRegenerable}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------

struct OwnHomeCase {
    const char* name;
    // Need not exist on the machine: the rows use fixed homes such as /home/me, and no tree is
    // built for them.
    std::string_view home;
    // A finished path and not a pattern, since there is no FakeHome to expand it against.
    std::string_view path;
    SafetyLevel level;
    std::vector<std::string_view> reasons;
};

void PrintTo(const OwnHomeCase& c, std::ostream* out) { *out << c.name; }

// Holds no shared state, because each row needs a policy for a different home.
class OwnHomeInsideLinuxLocation : public ::testing::TestWithParam<OwnHomeCase> {};

// root's home is /root, others live in /home or on a mounted disk: what is in
// our own home follows the home rules, what is beside it stays strict.
TEST_P(OwnHomeInsideLinuxLocation, IsJudgedByTheHomeRules) {
    const OwnHomeCase& c = GetParam();
    const std::string home(c.home);
    const SafetyPolicy policy(home, home + "/Library/Application Support/ai.velmor.one");
    const PathSafety verdict = classify_path_safety(policy, c.path, SafetyPurpose::Cleanup);
    EXPECT_EQ(verdict.level, c.level);
    // The views are turned into strings first, because a vector of strings cannot be compared with
    // a vector of string_views.
    EXPECT_EQ(verdict.reasons, std::vector<std::string>(c.reasons.begin(), c.reasons.end()));
}

// The same folder is judged by whose home it is: /root/Downloads is Review when /root is our home,
// but Blocked when the home is "/", which exempts nothing. /home/meg begins with the text /home/me
// and still counts as another user, so homes are compared by whole components.
INSTANTIATE_TEST_SUITE_P(
    Cases, OwnHomeInsideLinuxLocation,
    ::testing::Values(
        OwnHomeCase{"root_download", "/root", "/root/Downloads/velmor-none.zip", kReview, {kPersonal}},
        OwnHomeCase{"root_cache", "/root", "/root/.cache/velmor-none/x", kSafe, {kRegenerable}},
        OwnHomeCase{"root_home_itself", "/root", "/root", kBlocked, {"Your home folder"}},
        OwnHomeCase{"root_key_store", "/root", "/root/.pki/nssdb", kBlocked, {"Security-sensitive location (~/.pki)"}},
        OwnHomeCase{"home_own_file", "/home/me", "/home/me/notes.txt", kReview, {kPersonal}},
        OwnHomeCase{"home_neighbour_file", "/home/me", "/home/you/notes.txt", kProtected,
                    {kPersonal, "Inside another user's home folder"}},
        OwnHomeCase{"home_neighbour", "/home/me", "/home/you", kBlocked, {"A user home folder"}},
        OwnHomeCase{"home_name_prefix", "/home/me", "/home/meg/notes.txt", kProtected,
                    {kPersonal, "Inside another user's home folder"}},
        OwnHomeCase{"mounted_own_file", "/mnt/data/me", "/mnt/data/me/notes.txt", kReview, {kPersonal}},
        OwnHomeCase{"mounted_neighbour_file", "/mnt/data/me", "/mnt/data/you/notes.txt", kProtected,
                    {kPersonal, "Mounted volume (/mnt)"}},
        OwnHomeCase{"unknown_home_keeps_profile", "/", "/root/Downloads/x", kBlocked,
                    {"Linux system location (/root)"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------

TEST(LinuxProfile, NeverLowersAVerdict) {
    // Calls apply_linux_profile directly with made-up earlier verdicts, so that starting levels
    // the normal path would not give a location are covered too: three locations times four
    // levels.
    const FakeHome home;
    const SafetyPolicy policy(home.home(), home.data_dir());
    struct Location {
        std::string path;
        // Empty means that the profile has no opinion on this path, which is different from
        // calling it Safe.
        std::optional<SafetyLevel> profile_level;  // what the Linux locations alone say
    };
    const std::vector<Location> locations = {
        {home.home() + "/Downloads/x.zip", std::nullopt},
        {"/home/guest/x", SafetyLevel::Protected},
        {"/boot/x", SafetyLevel::Blocked},
    };
    for (const Location& location : locations) {
        for (const SafetyLevel start : {kSafe, kReview, kProtected, kBlocked}) {
            SCOPED_TRACE(location.path + " from " + std::string(safety_level_text(start)));
            // The invented reason makes it visible whether the profile kept, extended or replaced
            // what came before.
            const PathSafety before{location.path, start, {"earlier reason"}};
            const PathSafety after = apply_linux_profile(policy, location.path, before);
            // Relies on the enumerators rising from Safe over Review and Protected to Blocked. For
            // /home/guest/x, Safe and Review become Protected, while Blocked stays. Without an
            // opinion, Safe is neutral in the maximum.
            const SafetyLevel expected = std::max(start, location.profile_level.value_or(kSafe));
            EXPECT_EQ(after.level, expected);
            EXPECT_EQ(after.path, location.path);
            // Compares the whole verdict: one that is already blocked gets no further reason, even
            // for /boot/x, whose location would block it as well.
            if (start == kBlocked || !location.profile_level) {
                EXPECT_EQ(after, before);
            } else if (location.profile_level == kBlocked) {
                // An assertion that ends the test, because the next line reads element 0. The
                // earlier reason must be gone.
                ASSERT_EQ(after.reasons.size(), 1u);  // blocked, like every blocking step, with its one reason
                EXPECT_EQ(after.reasons[0], "Linux system location (/boot)");
            } else {
                // The new reason goes behind the earlier one, and it is added even when the level
                // was Protected already and does not change.
                EXPECT_EQ(after.reasons,
                          (std::vector<std::string>{"earlier reason", "Inside another user's home folder"}));
            }
        }
    }
}

// ---------------------------------------------------------------------------

TEST(SymlinkedParents, AreJudgedWhereTheyLead) {
    const FakeHome home;
    const SafetyPolicy policy(home.home(), home.data_dir());
    // Downloads is an ordinary Review location, so a verdict that looked only at the written path
    // would miss both targets.
    fs::create_directory_symlink(home.home() + "/.ssh", home.home() + "/Downloads/keys");
    fs::create_directory_symlink(home.data_dir(), home.home() + "/Downloads/app-data");

    const auto classify = [&](const std::string& path) {
        return classify_path_safety(policy, path, SafetyPurpose::Cleanup);
    };
    // The key file does not exist. Its parent, the link, resolves to .ssh, and that is enough to
    // block it.
    const PathSafety key = classify(home.home() + "/Downloads/keys/id_ed25519");
    EXPECT_EQ(key.level, kBlocked);
    EXPECT_EQ(key.reasons, std::vector<std::string>{"Security-sensitive location (~/.ssh)"});
    // Judged as $HOME/.ssh/id_ed25519 but reported under the path that was asked.
    EXPECT_EQ(key.path, home.home() + "/Downloads/keys/id_ed25519");

    EXPECT_EQ(classify(home.home() + "/Downloads/app-data/velmor.db").reasons,
              std::vector<std::string>{"Velmor's own vault, database or quarantine"});

    // Moving the link itself touches only the link.
    const PathSafety link = classify(home.home() + "/Downloads/keys");
    EXPECT_EQ(link.level, kReview);
    EXPECT_EQ(link.reasons, std::vector<std::string>{std::string(kPersonal)});
}

// A home reached through a symbolic link (HOME=/home/me with /home -> /data/home)
// must still be recognised once the parents of a path are resolved.
TEST(SymlinkedParents, HomeFolderBehindALinkIsStillTheHomeFolder) {
    const FakeHome home;
    const std::string linked_home = home.root() + "/home-link";
    fs::create_directory_symlink(home.home(), linked_home);
    // The policy learns only the spelling through the link. The paths below are written the same
    // way, but resolving their parents leads to the real home, so both forms have to be
    // recognised.
    const SafetyPolicy policy(linked_home, linked_home + "/Library/Application Support/ai.velmor.one");

    struct Row {
        std::string path;
        SafetyLevel level;
        // Only the first reason is compared; several of these rows have a second one that other
        // tables cover.
        std::string first_reason;
    };
    // The reasons shorten the home to "~" although the path came through the link. The last row
    // differs: the project is named by its resolved location below home.home(), not below
    // linked_home.
    const std::vector<Row> rows = {
        {linked_home, kBlocked, "Your home folder"},
        {linked_home + "/Downloads", kBlocked, "The ~/Downloads folder itself"},
        {linked_home + "/.ssh/id_ed25519", kBlocked, "Security-sensitive location (~/.ssh)"},
        {linked_home + "/Library/Application Support/ai.velmor.one/velmor.db", kBlocked,
         "Velmor's own vault, database or quarantine"},
        {linked_home + "/Library/Mail/V10/msg.emlx", kProtected, "Mail data"},
        {linked_home + "/Library/Caches/com.example.Editor/blob", kSafe, std::string(kRegenerable)},
        {linked_home + "/code/app/target/debug/app", kReview, "Build output inside project " + home.home() + "/code/app"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        const PathSafety verdict = classify_path_safety(policy, row.path, SafetyPurpose::Cleanup);
        EXPECT_EQ(verdict.level, row.level);
        // Guards the front() call below, which is undefined on an empty vector.
        ASSERT_FALSE(verdict.reasons.empty());
        EXPECT_EQ(verdict.reasons.front(), row.first_reason);
    }
}

// ---------------------------------------------------------------------------

Exclusion make_exclusion(ExclusionKind kind, std::string value) {
    return {"00000000-0000-4000-8000-000000000000", kind, std::move(value), std::nullopt, "2024-01-01T00:00:00Z"};
}

// Uses ClassifyCase again but has a tree and a policy of its own, because the exclusions and the
// extra link would change what ClassifyOnFakeHome expects.
class ExclusionsOnFakeHome : public ::testing::TestWithParam<ClassifyCase> {
protected:
    static void SetUpTestSuite() {
        home_ = std::make_unique<FakeHome>();
        const std::string& home = home_->home();
        fs::create_directory_symlink(home + "/Downloads", home + "/linked");
        policy_ = std::make_unique<SafetyPolicy>(home, home_->data_dir());
        // Matching exclusions report in the order of this list, which the all_kinds_in_list_order
        // row depends on. The extension is given in lower case without its dot. The last entry
        // names the link, not the folder it leads to.
        policy_->set_exclusions({
            make_exclusion(ExclusionKind::Path, home + "/Projects"),
            make_exclusion(ExclusionKind::Extension, "psd"),
            make_exclusion(ExclusionKind::Application, "com.example.Editor"),
            make_exclusion(ExclusionKind::Path, home + "/linked"),
        });
    }
    static void TearDownTestSuite() {
        policy_.reset();
        home_.reset();
    }

    static inline std::unique_ptr<FakeHome> home_;
    static inline std::unique_ptr<SafetyPolicy> policy_;
};

// The expected level may be lower than Protected: several rows are near misses that must keep
// their usual verdict.
TEST_P(ExclusionsOnFakeHome, RaiseMatchingPathsToProtected) {
    const ClassifyCase& c = GetParam();
    const PathSafety verdict = classify_path_safety(*policy_, home_->expand(c.path), c.purpose);
    EXPECT_EQ(verdict.level, c.level);
    EXPECT_EQ(verdict.reasons, expand_all(*home_, c.reasons));
}

// An exclusion raises a level and never lowers one, so the key file stays Blocked with its single
// reason. The excluded cache file loses the regenerable reason, while personal files keep theirs
// after the exclusion's. For extensions only the last one counts: Poster.PSD matches, but
// art.psd.zip, a file called psd and the hidden .psd do not.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ExclusionsOnFakeHome,
    ::testing::Values(
        ClassifyCase{"path_below", "$HOME/Projects/site/index.html", kC, kProtected,
                     {"Protected by your exclusion: $HOME/Projects", kPersonal}},
        ClassifyCase{"path_itself", "$HOME/Projects", kC, kProtected,
                     {"Protected by your exclusion: $HOME/Projects", kPersonal}},
        ClassifyCase{"path_by_component_only", "$HOME/ProjectsOld/a.txt", kC, kReview, {kPersonal}},
        // The judged path is $HOME/Downloads/x.zip; the text as written is under the exclusion.
        ClassifyCase{"path_through_link", "$HOME/linked/x.zip", kC, kProtected,
                     {"Protected by your exclusion: $HOME/linked", kPersonal}},
        ClassifyCase{"extension_any_case", "$HOME/Downloads/Poster.PSD", kC, kProtected,
                     {"Files with .psd are protected by your exclusion", kPersonal}},
        ClassifyCase{"extension_last_only", "$HOME/Downloads/art.psd.zip", kC, kReview, {kPersonal}},
        ClassifyCase{"extension_not_a_name", "$HOME/Downloads/psd", kC, kReview, {kPersonal}},
        ClassifyCase{"extension_not_a_hidden_name", "$HOME/Downloads/.psd", kC, kReview, {kPersonal}},
        ClassifyCase{"application_cache", "$HOME/Library/Caches/com.example.Editor/blob", kC, kProtected,
                     {"Protected application: com.example.Editor"}},
        ClassifyCase{"application_case_sensitive", "$HOME/Library/Caches/com.example.editor/blob", kC, kSafe,
                     {kRegenerable}},
        ClassifyCase{"all_kinds_in_list_order", "$HOME/Projects/com.example.Editor/art.psd", kC, kProtected,
                     {"Protected by your exclusion: $HOME/Projects", "Files with .psd are protected by your exclusion",
                      "Protected application: com.example.Editor", kPersonal}},
        ClassifyCase{"blocked_stays_blocked", "$HOME/.ssh/com.example.Editor.psd", kC, kBlocked,
                     {"Security-sensitive location (~/.ssh)"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SafetyPolicyExclusions, SetExclusionsReplacesTheWholeList) {
    const FakeHome home;
    // Gives the list through the constructor, where the fixture above uses set_exclusions; both
    // must take effect.
    SafetyPolicy policy(home.home(), home.data_dir(), {make_exclusion(ExclusionKind::Path, home.home() + "/Projects")});
    // Matches the folder exclusion and the psd exclusion alike, so the reasons show which list is
    // in force.
    const std::string path = home.home() + "/Projects/site/page.psd";
    EXPECT_EQ(classify_path_safety(policy, path, SafetyPurpose::Cleanup).level, kProtected);

    const std::vector<Exclusion> replacement = {make_exclusion(ExclusionKind::Extension, "psd")};
    policy.set_exclusions(replacement);
    EXPECT_EQ(policy.clone_exclusions(), replacement);
    // Had the new list been added to the old one, a reason for $HOME/Projects would appear here as
    // well.
    EXPECT_EQ(classify_path_safety(policy, path, SafetyPurpose::Cleanup).reasons,
              (std::vector<std::string>{"Files with .psd are protected by your exclusion", std::string(kPersonal)}));

    // An empty list is valid and removes the protection, leaving the plain verdict for personal
    // data.
    policy.set_exclusions({});
    EXPECT_EQ(classify_path_safety(policy, path, SafetyPurpose::Cleanup).level, kReview);
}

// Readers classify while the list is swapped: each verdict reflects one whole
// list, so the two exclusions that match are seen together or not at all.
TEST(SafetyPolicyExclusions, ReadersSeeTheOldListOrTheNewNeverAMix) {
    const FakeHome home;
    SafetyPolicy policy(home.home(), home.data_dir());
    const std::string path = home.home() + "/Projects/page.psd";
    // Both entries match the path. With the full list there are three reasons, the two exclusions
    // and the personal-data one; with the empty list there is one. Two reasons could only come
    // from half a list.
    const std::vector<Exclusion> both = {make_exclusion(ExclusionKind::Path, home.home() + "/Projects"),
                                         make_exclusion(ExclusionKind::Extension, "psd")};
    constexpr int kReaders = 4;
    constexpr int kClassificationsPerReader = 2000;
    // Written by the readers and polled by the main thread without a lock, so it has to be atomic.
    std::atomic<int> finished = 0;
    std::atomic<int> mixed = 0;
    std::vector<std::thread> readers;
    for (int reader = 0; reader < kReaders; ++reader) {
        // The lambda captures by reference. That is valid because the threads are joined before
        // policy, path and the counters go out of scope.
        readers.emplace_back([&] {
            for (int round = 0; round < kClassificationsPerReader; ++round) {
                const auto reasons = classify_path_safety(policy, path, SafetyPurpose::Cleanup).reasons;
                // Mismatches are counted here and checked once after the join, so a failure gives
                // one message instead of thousands.
                if (reasons.size() != 1 && reasons.size() != 3) ++mixed;
            }
            // Raised only after a reader's last classification, so the swapping below goes on for
            // as long as any reader is working.
            ++finished;
        });
    }
    // Has no fixed number of rounds: it alternates between the full and the empty list, beginning
    // with the full one, until the four readers are done.
    for (int swap = 0; finished < kReaders; ++swap) policy.set_exclusions(swap % 2 == 0 ? both : std::vector<Exclusion>{});
    // Needed before mixed is read for the final check, and because destroying a thread that was
    // not joined ends the program.
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(mixed, 0);
}

TEST(ExclusionKindText, RoundTripsAndReadsUnknownStoredTextAsPath) {
    // A new kind has to be added to this list by hand, as nothing here walks the enumeration
    // itself.
    for (const ExclusionKind kind : {ExclusionKind::Path, ExclusionKind::Extension, ExclusionKind::Application}) {
        EXPECT_EQ(parse_exclusion_kind(exclusion_kind_text(kind)), kind);
        EXPECT_EQ(exclusion_kind_from_stored_text(exclusion_kind_text(kind)), kind);
    }
    // Pins one literal text. The round trip alone would still pass if the writing and the parsing
    // changed together.
    EXPECT_EQ(exclusion_kind_text(ExclusionKind::Application), "application");
    // Parsing is strict about case and reports unknown text as nullopt, whereas reading stored
    // text falls back to Path, as the next line shows.
    EXPECT_EQ(parse_exclusion_kind("Path"), std::nullopt);
    EXPECT_EQ(exclusion_kind_from_stored_text("folder"), ExclusionKind::Path);
}

// ---------------------------------------------------------------------------

TEST(EvaluateSafety, RepliesPathLevelAndReasonsInOrder) {
    const FakeHome home;
    const SafetyPolicy policy(home.home(), home.data_dir());
    // Spelled with a double slash and a dot to show that the reply repeats the text as sent, not
    // the normalized path.
    const std::string sent = home.home() + "//Downloads/./x.zip";

    const auto reply = evaluate_safety(policy, sent);
    ASSERT_TRUE(reply.has_value());
    // Comparing the dumped text also fixes the order of the keys, which ordered_json keeps as
    // inserted. The path goes into the expected text unescaped, so it must not contain quotes or
    // backslashes.
    EXPECT_EQ(reply->dump(), R"({"path":")" + sent + R"(","level":"review","reasons":[")" + std::string(kPersonal) + R"("]})");

    // A tilde is not expanded to the home folder; it makes the path relative and thus refused.
    for (const std::string_view text : {"~"sv, "~/Downloads"sv, "/tmp/a\0b"sv}) {
        const auto refused = evaluate_safety(policy, text);
        // A refused path is still a successful reply that says "blocked", not an error the caller
        // has to handle separately.
        ASSERT_TRUE(refused.has_value());
        // Building the string from the view keeps the NUL byte and what follows it, so the echo is
        // checked at full length.
        EXPECT_EQ((*refused)["path"], std::string(text));
        EXPECT_EQ((*refused)["level"], "blocked");
        EXPECT_EQ((*refused)["reasons"], nlohmann::ordered_json::array({std::string(kNotNormalized)}));
    }
}

}  // namespace
}  // namespace velmor::filesystem
