// Icons found by the Icon Theme Specification on theme fixtures, converted
// by the real thumbnailer once into the cache, and applications opened.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "applications/icons.hpp"
#include "fakes/replaying_runner.hpp"
#include "support/image_fixtures.hpp"
#include "support/process_runner.hpp"
#include "support/temp_home.hpp"
#include "support/temp_tree.hpp"

namespace velmor::applications {
namespace {

using test_support::TempTree;

// Base folders: user icons, shared icons, pixmaps. Theme "Fixture" inherits
// "Parent"; hicolor stands behind both.
struct ThemeFixture {
    TempTree tree;
    IconLookup lookup;

    // The icon files are empty because the lookup cases compare paths, not pictures. Each
    // index.theme stands under share alone, so the folder list that finds
    // user/Fixture/96x96/apps/mine.png comes from share/Fixture.
    ThemeFixture() {
        lookup.theme = "Fixture";
        // Order matters: mine.png exists under both user and share, and the user copy is expected
        // because its base folder comes first.
        lookup.base_dirs = {tree.path("user"), tree.path("share"), tree.path("pixmaps")};
        tree.write_file("share/Fixture/index.theme",
                        "[Icon Theme]\nName=Fixture\nInherits=Parent\n"
                        "Directories=48x48/apps,96x96/apps,128x128/apps,scalable/apps\n"
                        "[48x48/apps]\nSize=48\nType=Fixed\n[96x96/apps]\nSize=96\nType=Fixed\n"
                        "[128x128/apps]\nSize=128\nType=Fixed\n"
                        "[scalable/apps]\nSize=64\nType=Scalable\nMinSize=8\nMaxSize=64\n");
        // Parent is reached through Inherits=Parent in Fixture's index. Its 64x64 folder gives no
        // Type, which the specification reads as Threshold.
        tree.write_file("share/Parent/index.theme", "[Icon Theme]\nDirectories=64x64\n[64x64]\nSize=64\n");
        // Neither theme names hicolor in an Inherits line, so a hit here shows that the lookup
        // adds it as the last theme by itself.
        tree.write_file("share/hicolor/index.theme", "[Icon Theme]\nDirectories=256x256/apps\n[256x256/apps]\nSize=256\n");
        for (const char* file : {"share/Fixture/96x96/apps/exact.png", "share/Fixture/48x48/apps/exact.png",
                                 "share/Fixture/48x48/apps/near.png", "share/Fixture/128x128/apps/near.png",
                                 "share/Fixture/scalable/apps/vector.svg", "share/Parent/64x64/parented.png",
                                 "share/hicolor/256x256/apps/fallback.png", "pixmaps/legacy.xpm",
                                 "user/Fixture/96x96/apps/mine.png", "share/Fixture/96x96/apps/mine.png"}) {
            tree.write_file(file, "");
        }
    }
};

// One row of the lookup table. A found value of nullopt means that no icon may be returned.
struct IconCase {
    const char* name;
    std::string_view icon;
    std::optional<std::string_view> found;  // relative to the tree
};

class FindIcon : public ::testing::TestWithParam<IconCase> {};

TEST_P(FindIcon, FollowsTheIconThemeSpecification) {
    const ThemeFixture fixture;
    const auto found = find_icon(fixture.lookup, GetParam().icon, kIconSize);
    if (!GetParam().found) {
        EXPECT_EQ(found, std::nullopt);
    } else {
        EXPECT_EQ(found, fixture.tree.path(*GetParam().found));
    }
}

// With a wanted size of 96, "near" exists at 48 and 128: the distances are 48 and 32, so 128 wins
// although 48x48 is listed first. "vector" lies in a scalable folder whose range ends at 64, so it
// is 32 away and is found as the closest size. "a/b" must give nothing rather than be joined into
// a path.
INSTANTIATE_TEST_SUITE_P(
    Table, FindIcon,
    ::testing::Values(IconCase{"exact_size", "exact", "share/Fixture/96x96/apps/exact.png"},
                      IconCase{"closest_size", "near", "share/Fixture/128x128/apps/near.png"},
                      IconCase{"scalable_within_range_is_closest", "vector", "share/Fixture/scalable/apps/vector.svg"},
                      IconCase{"inherited_theme", "parented", "share/Parent/64x64/parented.png"},
                      IconCase{"hicolor", "fallback", "share/hicolor/256x256/apps/fallback.png"},
                      IconCase{"pixmaps", "legacy", "pixmaps/legacy.xpm"},
                      IconCase{"first_base_folder_wins", "mine", "user/Fixture/96x96/apps/mine.png"},
                      IconCase{"missing", "absent", std::nullopt},
                      IconCase{"name_with_slash", "a/b", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// EVP_DecodeBlock writes three bytes for every four characters and counts padding as zero bytes,
// so the length is cut by the number of '=' signs. "TQ==" decodes to 3 bytes, has 2 signs of
// padding and leaves the single byte "M". The buffer is as long as the text, which is more than
// the decoded bytes need.
std::string decode_base64(std::string_view text) {
    std::string bytes(text.size(), '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                       reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    // An EXPECT, because ASSERT macros return without a value and so cannot stand in a function
    // that returns a string.
    EXPECT_GE(length, 0);
    std::size_t padding = 0;
    while (padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    bytes.resize(static_cast<std::size_t>(std::max(length, 0)) - padding);
    return bytes;
}

// Reads four bytes, most significant first: 00 00 00 60 gives 96. The caller must make sure that
// at + 4 bytes exist. The cast to unsigned char keeps a byte of 0x80 or more from being
// sign-extended over the higher bits.
std::uint32_t big_endian(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Counts the direct entries of a folder. A folder that cannot be opened gives the end iterator at
// once and so counts as 0, which lets the tests ask about a cache folder that was perhaps never
// created.
std::size_t files_in(const std::string& folder) {
    std::error_code ignored;
    std::size_t count = 0;
    for (auto it = std::filesystem::directory_iterator(folder, ignored); it != std::filesystem::directory_iterator(); ++it) {
        ++count;
    }
    return count;
}

class AppIcon : public ::testing::Test {
protected:
    testing::TempHome home;
    TempTree tree;
    IconOptions options;
    // Real processes are started through this runner and each call is recorded, so the tests can
    // tell a conversion from a cache hit by the number of calls.
    std::shared_ptr<testing::RecordingRunner> runner =
        std::make_shared<testing::RecordingRunner>(support::new_process_runner());

    void SetUp() override {
        // SetUp only names the cache folder and does not create it, so a successful conversion has
        // to work from a missing folder.
        options.cache_dir = home.path() + "/data/IconCache";
        // The only base folder is inside the tree, so icons installed on the machine cannot answer
        // for a missing fixture.
        options.lookup.base_dirs = {tree.path("icons")};
        // A 200×100 picture: the PNG must come back at most 96 pixels wide and high.
        filesystem::testing::RgbPicture picture{200, 100, std::vector<std::uint8_t>(200 * 100 * 3, 0x80)};
        std::filesystem::create_directories(tree.path("icons/hicolor/256x256/apps"));
        filesystem::testing::write_png(tree.path("icons/hicolor/256x256/apps/wide.png"), picture);
        // The lookup goes by these sizes and not by the pictures: wide.png is 200×100 but is filed
        // under 256. The scalable range of 16 to 512 contains 96, so round.svg matches directly.
        tree.write_file("icons/hicolor/index.theme", "[Icon Theme]\nDirectories=256x256/apps,scalable/apps\n"
                                                     "[256x256/apps]\nSize=256\n[scalable/apps]\nSize=48\nType=Scalable\n"
                                                     "MinSize=16\nMaxSize=512\n");
        // At 300×300 the drawing is larger than the limit too, so the SVG path also has to scale
        // down.
        tree.write_file("icons/hicolor/scalable/apps/round.svg",
                        "<svg xmlns='http://www.w3.org/2000/svg' width='300' height='300'>"
                        "<circle cx='150' cy='150' r='140' fill='teal'/></svg>");
    }

    // Writes a desktop entry and returns its path. The icon text goes in unchanged, so it may be a
    // theme name, an absolute path or a malformed value; a second call with the same name replaces
    // the entry.
    std::string entry_with_icon(std::string_view name, std::string_view icon) {
        return tree.write_file(std::string(name) + ".desktop",
                               "[Desktop Entry]\nType=Application\nName=X\nExec=/bin/true\nIcon=" + std::string(icon) + "\n");
    }

    // Three outcomes are possible: an error when the path is refused or the tool cannot start, a
    // success holding nullopt when there is no icon to show, and a success holding a data URL.
    error::Result<std::optional<std::string>> icon_of(const std::string& path) {
        return app_icon_data_url(*runner, options, path);
    }
};

TEST_F(AppIcon, ConvertsPngAndSvgOnceIntoTheCache) {
    for (const std::string icon : {"wide", "round"}) {
        SCOPED_TRACE(icon);
        const std::string entry = entry_with_icon(icon, icon);
        const auto url = icon_of(entry);
        // The first test is for the Result, the second for the optional inside it; both are needed
        // before the double dereference below.
        ASSERT_TRUE(url && *url);
        ASSERT_TRUE((*url)->starts_with("data:image/png;base64,"));
        // "data:image/png;base64," is 22 characters long: 5 for "data:", 9 for "image/png" and 8
        // for ";base64,".
        const std::string png = decode_base64(std::string_view(**url).substr(22));
        // The signature takes 8 bytes, the length and type of the IHDR chunk 8 more, then width
        // and height 4 each: 24 bytes in all, so the reads at 16 and 20 stay inside the string.
        ASSERT_GE(png.size(), 24U);
        EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
        EXPECT_LE(big_endian(png, 16), 96U);  // IHDR width
        EXPECT_LE(big_endian(png, 20), 96U);  // IHDR height
        // The count is taken after the first request, so an unchanged count after the second one
        // shows that no process ran for it.
        const std::size_t runs = runner->calls().size();
        EXPECT_EQ(icon_of(entry), url);  // from the cache
        EXPECT_EQ(runner->calls().size(), runs);
    }
    // Two icons, asked for twice each, cost one conversion and one cache file per icon.
    EXPECT_EQ(runner->calls().size(), 2U);
    EXPECT_EQ(files_in(options.cache_dir), 2U);
}

TEST_F(AppIcon, AChangedIconGetsANewKey) {
    const std::string icon = tree.write_file("abs/icon.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'/>");
    // An absolute Icon value is used as the file itself, without a theme lookup.
    const std::string entry = entry_with_icon("absolute", icon);
    const std::string first_key = icon_cache_key(icon);
    ASSERT_TRUE(icon_of(entry).value());
    // The path stays the same while the content and its length change, so a key made from the path
    // alone would fail the next check.
    tree.write_file("abs/icon.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='20' height='20'><rect/></svg>");
    EXPECT_NE(icon_cache_key(icon), first_key);
    ASSERT_TRUE(icon_of(entry).value());
    // A second run shows that the old cached picture was not handed out for the changed icon.
    EXPECT_EQ(runner->calls().size(), 2U);
    // A cache file is named by the key of the icon's current state, with .png added.
    EXPECT_TRUE(testing::path_exists(options.cache_dir + "/" + icon_cache_key(icon) + ".png"));
}

// The script writes to its fourth argument, where the thumbnailer is told to put its output. The
// file begins like a real PNG, so only the exit status tells that it must not be kept.
TEST_F(AppIcon, CachesNothingWhenTheToolFails) {
    // Writes a PNG signature and more, then reports failure.
    options.thumbnailer = tree.write_file("bin/failing-thumbnailer", "#!/bin/sh\nprintf '\\211PNG\\r\\n\\032\\nrest' > \"$4\"\nexit 1\n");
    // Without the execute bit the script could not start, and the test would meet the other
    // failure, the one checked further down.
    ASSERT_EQ(::chmod(options.thumbnailer.c_str(), 0755), 0);
    const auto url = icon_of(entry_with_icon("wide", "wide"));
    ASSERT_TRUE(url);
    // A tool that ran and failed means "no icon", not an error.
    EXPECT_EQ(*url, std::nullopt);
    EXPECT_EQ(files_in(options.cache_dir), 0U);

    // A tool that cannot be started at all is reported as an Internal error, unlike one that exits
    // with a failure.
    options.thumbnailer = tree.path("bin/absent-thumbnailer");
    const auto unstartable = icon_of(entry_with_icon("wide", "wide"));
    ASSERT_FALSE(unstartable);
    EXPECT_EQ(unstartable.error().kind, error::ErrorKind::Internal);
    EXPECT_EQ(files_in(options.cache_dir), 0U);
}

TEST_F(AppIcon, AnswersNullOrRefusesByTheFile) {
    tree.write_file("Tool.AppImage", "");
    tree.write_file("X.DESKTOP", "[Desktop Entry]\nIcon=wide\n");
    tree.write_file("noicon.desktop", "[Desktop Entry]\nType=Application\nName=X\n");
    // A row without a refusal expects success with no icon; otherwise the text is the exact
    // message of an InvalidPath error. A relative path or one with ".." is an "invalid app path",
    // while a wrong-case extension or an absent file is "not an application bundle".
    const struct {
        std::string path;
        std::optional<std::string> refusal;
    } rows[] = {
        {tree.path("Tool.AppImage"), std::nullopt},
        {tree.path("noicon.desktop"), std::nullopt},
        {entry_with_icon("relative", "a/b"), std::nullopt},
        {entry_with_icon("missing", "/nonexistent/icon.png"), std::nullopt},
        {entry_with_icon("unknown", "velmor-no-such-icon"), std::nullopt},
        {tree.path("X.DESKTOP"), "not an application bundle"},
        {tree.path("folder.desktop/.."), "invalid app path"},
        {"relative.desktop", "invalid app path"},
        {tree.path("absent.desktop"), "not an application bundle"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        const auto url = icon_of(row.path);
        if (row.refusal) {
            ASSERT_FALSE(url);
            EXPECT_EQ(url.error().kind, error::ErrorKind::InvalidPath);
            EXPECT_EQ(url.error().message, *row.refusal);
        } else {
            ASSERT_TRUE(url);
            EXPECT_EQ(*url, std::nullopt);
        }
    }
    // Every row is settled before the thumbnailer is needed, so not one process may have been
    // started.
    EXPECT_EQ(runner->calls().size(), 0U);
}

// Polls up to 200 times with 50 ms between, about 10 seconds, and returns as soon as the file is
// there. Opened applications run detached, so there is no exit to wait for.
bool wait_for_file(const std::string& path) {
    for (int i = 0; i < 200; ++i) {
        if (testing::path_exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Changes the working folder for the object's lifetime.
class WorkingFolder {
public:
    // The old folder is saved in the initializer, before the body changes it. The working folder
    // belongs to the whole process, so other threads see the change as well.
    explicit WorkingFolder(const std::string& folder) : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~WorkingFolder() { std::filesystem::current_path(previous_); }

private:
    std::filesystem::path previous_;
};

// An applications folder and an AppImage folder that discovery lists.
ApplicationRoots roots_in(const TempTree& tree) {
    ApplicationRoots roots;
    roots.home = tree.root();
    roots.user_data = tree.path("data");
    roots.appimage_folder = tree.path("Applications");
    // A fixed search path keeps the result independent of the PATH of the test run.
    roots.path_variable = "/usr/bin:/bin";
    return roots;
}

// The marker file is the proof that the entry was started. Its path goes into Exec without quotes,
// so it must hold no spaces or characters that Exec treats specially.
std::string touching_entry(const std::string& marker) {
    return "[Desktop Entry]\nType=Application\nName=Marker\nExec=/usr/bin/touch " + marker + "\n";
}

TEST(OpenApplication, StartsAListedEntryAndAppImageDetached) {
    TempTree tree;
    const ApplicationRoots roots = roots_in(tree);
    auto runner = support::new_process_runner();
    // The entry and the AppImage get separate markers, so neither start can stand in for the
    // other.
    const std::string entry_marker = tree.path("entry-started");
    tree.write_file("data/applications/start.desktop", touching_entry(entry_marker));
    ASSERT_TRUE(open_application(*runner, roots, tree.path("data/applications/start.desktop")));
    EXPECT_TRUE(wait_for_file(entry_marker));

    const std::string image_marker = tree.path("image-started");
    const std::string image = tree.write_file("Applications/-Tool.AppImage", "#!/bin/sh\ntouch '" + image_marker + "'\n");
    ASSERT_EQ(::chmod(image.c_str(), 0755), 0);
    {
        // The relative name is resolved against this folder during the call; the block then
        // restores the old folder before the wait begins.
        const WorkingFolder here(tree.path("Applications"));
        ASSERT_TRUE(open_application(*runner, roots, "-Tool.AppImage"));  // relative, and not read as an option
    }
    EXPECT_TRUE(wait_for_file(image_marker));
}

// Page script names the file: anything the Applications page does not list is
// refused before a process exists, however much it looks like an application.
TEST(OpenApplication, RefusesWhatDiscoveryDoesNotListAndStartsNothing) {
    TempTree tree;
    const ApplicationRoots roots = roots_in(tree);
    const std::string marker = tree.path("marker");
    tree.write_file("data/applications/listed.desktop", touching_entry(marker));
    tree.write_file("data/applications/X.DESKTOP", touching_entry(marker));
    // The Hidden line can simply be appended because touching_entry ends with a newline and has a
    // single group.
    tree.write_file("data/applications/hidden.desktop", touching_entry(marker) + "Hidden=true\n");
    tree.write_file("data/applications/a/b/too-deep.desktop", touching_entry(marker));
    tree.write_file("tmp/planted.desktop", touching_entry(marker));
    const std::string image = tree.write_file("tmp/Planted.AppImage", "#!/bin/sh\ntouch '" + marker + "'\n");
    // The planted image is made executable so that its refusal cannot come from a missing
    // permission.
    ASSERT_EQ(::chmod(image.c_str(), 0755), 0);
    // One path passes through the listed applications folder but climbs out with ".." to the
    // planted entry, so comparing the beginning of the path would not be enough. The empty path
    // must be refused like the rest.
    for (const std::string& path :
         {tree.path("tmp/planted.desktop"), tree.path("tmp/Planted.AppImage"), tree.path("data/applications/X.DESKTOP"),
          tree.path("data/applications/hidden.desktop"), tree.path("data/applications/a/b/too-deep.desktop"),
          tree.path("data/applications/../../tmp/planted.desktop"), std::string("")}) {
        SCOPED_TRACE(path);
        // Each path gets a fresh recorder, so a start is charged to the path that caused it.
        auto runner = std::make_shared<testing::RecordingRunner>(support::new_process_runner());
        const auto refused = open_application(*runner, roots, path);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, error::ErrorKind::InvalidPath);
        EXPECT_EQ(refused.error().message, "not an application bundle");
        EXPECT_TRUE(runner->calls().empty());
    }
    // The same planted entry is started once it is in an applications folder discovery reads.
    auto runner = std::make_shared<testing::RecordingRunner>(support::new_process_runner());
    // The extra "./" makes the text differ from the plain path of the listed entry, yet it must
    // still be recognised as the same file.
    EXPECT_TRUE(open_application(*runner, roots, tree.path("data/applications/./listed.desktop")));
    EXPECT_EQ(runner->calls().size(), 1U);
    EXPECT_TRUE(wait_for_file(marker));
}

}  // namespace
}  // namespace velmor::applications
