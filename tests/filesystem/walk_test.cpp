/*
 * Checks the scan walks, the folder and package measurements and the text of walk errors against
 * real trees in a temporary folder. Most tests go through run_scan, which runs one walk function
 * with a fresh job and returns its result, the records handed over, the job's counters and the
 * captured log lines as one ScanRun. EitherScanWalk tests repeat for each walk variant, and the
 * parallel tests take the one-thread walk as their reference. Cases that need other permissions or
 * mounts run in a forked child that reports back as JSON. Open folder handles are counted from
 * outside, through /proc/self/fd.
 */
#include <dirent.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include "filesystem/directory_walker.hpp"
#include "filesystem/walk.hpp"
#include "jobs/progress.hpp"
#include "logging/log.hpp"
#include "support/forked_child.hpp"
#include "support/paths.hpp"
#include "support/temp_home.hpp"
#include "support/temp_tree.hpp"

namespace velmor::filesystem {
namespace {

using test_support::TempTree;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// One call of the visitor. A record whose path is not below the tree's root keeps its full path in
// relative.
struct Handed {
    std::string relative;  // path below the tree's root
    ScannedItemKind kind;
    FileRecord record;
};

// The counters are copied once the walk has returned, whereas handed and log_lines fill up while
// it runs. A cancelled or failed walk therefore still shows what it handed over before it ended.
struct ScanRun {
    error::Result<void> result;
    std::vector<Handed> handed;
    std::uint64_t files_scanned = 0;
    std::uint64_t bytes_scanned = 0;
    std::uint64_t errors = 0;
    std::vector<std::string> log_lines;

    // Keeps the order of the hand-overs. Tests compare it in order where the roots fix the
    // sequence, and unordered where it depends on how readdir lists a folder.
    [[nodiscard]] std::vector<std::string> relatives() const {
        std::vector<std::string> out;
        for (const auto& h : handed) out.push_back(h.relative);
        return out;
    }
    // Gives the first match, which matters when overlapping roots hand the same file over twice,
    // and nullptr when the path was not handed over. The pointer leads into handed, so it is good
    // only while this ScanRun lives and the vector is not changed.
    [[nodiscard]] const Handed* find(const std::string& relative) const {
        for (const auto& h : handed) {
            if (h.relative == relative) return &h;
        }
        return nullptr;
    }
};

using ScanWalk = error::Result<void> (*)(const std::vector<std::string>&, bool, jobs::JobProgress&, const ScanVisitor&);

// The parallel walk on an arena of the caller's, as wide as the machine.
error::Result<void> scan_walk_on_callers_arena(const std::vector<std::string>& roots, bool include_hidden,
                                               jobs::JobProgress& progress, const ScanVisitor& visitor) {
    tbb::task_arena arena;
    return scan_walk_parallel(roots, include_hidden, progress, visitor, arena);
}

// The same on an arena with more threads than the walk may keep folders open
// for, with that many threads allowed: the walk must list on its own arena.
error::Result<void> scan_walk_on_a_wide_arena(const std::vector<std::string>& roots, bool include_hidden,
                                              jobs::JobProgress& progress, const ScanVisitor& visitor) {
    // Both settings are needed. The arena's size is just the number of slots threads may fill, and
    // the process-wide limit otherwise follows the machine, so with few cores the 32 slots would
    // stay mostly empty and the test would prove nothing. The raised limit ends with this
    // function, after the arena is gone.
    constexpr int kWide = 32;
    const tbb::global_control allowed(tbb::global_control::max_allowed_parallelism, kWide);
    tbb::task_arena arena(kWide);
    return scan_walk_parallel(roots, include_hidden, progress, visitor, arena);
}

// Runs a scan walk (scan_walk unless told) with a fresh job; `on_record` runs
// after each hand-over.
ScanRun run_scan(const TempTree& tree, const std::vector<std::string>& roots, bool include_hidden,
                 const std::function<void(jobs::JobProgress&, const Handed&)>& on_record = {},
                 ScanWalk walk = &scan_walk) {
    auto control = std::make_shared<jobs::JobControl>();
    jobs::JobProgress progress("job", "test", nullptr, control);
    ScanRun run;
    // Has to be in place before the walk starts, or its first log lines would be missed. The
    // callback writes into run, which is declared earlier and so outlives the capture.
    logging::ScopedCapture capture([&](std::string_view line) { run.log_lines.emplace_back(line); });
    const std::string prefix = tree.root() + "/";
    run.result = walk(roots, include_hidden, progress, [&](FileRecord record, ScannedItemKind kind) {
        // rfind with position 0 can match at the very start and nowhere else, which makes it a
        // prefix test. With a root of /t/x, the path /t/x/docs/b.pdf becomes docs/b.pdf. This has
        // to happen before the next line moves the record away.
        std::string relative = record.path.rfind(prefix, 0) == 0 ? record.path.substr(prefix.size()) : record.path;
        run.handed.push_back(Handed{std::move(relative), kind, std::move(record)});
        // Runs inside the visitor, so the walk is paused in the middle of its work here: a
        // callback can count its open handles, cancel the job or change the tree. The reference it
        // gets may dangle after the next push_back.
        if (on_record) on_record(progress, run.handed.back());
    });
    run.files_scanned = progress.files_scanned.load();
    run.bytes_scanned = progress.bytes_scanned.load();
    run.errors = progress.errors.load();
    return run;
}

// Space taken on disk, not length: st_blocks counts units of 512 bytes whatever the file system's
// own block size, so 8 blocks are 4096 bytes. lstat measures a link as itself. If it fails, the
// test is marked as failed and the zeroed status gives 0.
std::uint64_t allocated(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) ADD_FAILURE() << "lstat " << path;
    return 512u * static_cast<std::uint64_t>(status.st_blocks);
}

// Sets HOME for one test.
class ScopedHome {
public:
    explicit ScopedHome(const std::string& home) : env_("HOME", home) {}

private:
    testing::ScopedEnv env_;
    // A value inherited from the environment of the test run would move the Trash and data folder
    // exclusions away from HOME, and the expected lists built from home would no longer fit.
    testing::ScopedEnv data_home_{"XDG_DATA_HOME", ""};  // empty counts as unset
};

// The walk's own folder handles: open descriptors now minus a baseline.
int open_descriptor_count() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        // The other names here are descriptor numbers, so the dot test drops just the entries .
        // and .. from the count. With three standard streams open, the listing shows four
        // descriptors and the function returns 3.
        if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(dir);
    return count - 1;  // the listing's own descriptor
}

// The contract both walks keep: the one-thread walk and the one whose folders
// are listed in parallel.
struct WalkVariant {
    const char* name;
    // scan_walk_parallel is also called with an arena as fifth argument. The four-parameter type
    // of this field picks the overload without one when its address is taken.
    ScanWalk walk;
};

// Tests of this fixture state what holds for either kind of walk. Exact handle counts and
// comparisons between the walks are kept in the ScanWalk and ParallelScanWalk tests.
class EitherScanWalk : public ::testing::TestWithParam<WalkVariant> {};

INSTANTIATE_TEST_SUITE_P(Walks, EitherScanWalk,
                         ::testing::Values(WalkVariant{"one_thread", &scan_walk},
                                           WalkVariant{"parallel", &scan_walk_parallel},
                                           WalkVariant{"parallel_on_callers_arena", &scan_walk_on_callers_arena}),
                         [](const auto& info) { return std::string(info.param.name); });

// Open descriptors on folders outside packages: the walk's own handles, not
// those of a package's measurement, which walks with handles of its own.
int walk_handle_count() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::string link = std::string("/proc/self/fd/") + entry->d_name;
        char target[PATH_MAX + 1] = {};
        // readlink writes no terminating zero, so the view below is built from the returned
        // length.
        const ssize_t length = ::readlink(link.c_str(), target, PATH_MAX);
        // Other threads open and close folders while this loop runs, so a descriptor that was
        // listed may be gone before its link is read. It is then left out of the count.
        if (length <= 0) continue;
        const std::string_view path(target, static_cast<std::size_t>(length));
        // A plain substring test on the whole target, enough for bundle names such as Bundle.app
        // and Album.photoslibrary in these trees. A test root with .app in its own path would hide
        // every handle below it from the count.
        const bool in_package =
            path.find(".app") != std::string_view::npos || path.find(".photoslibrary") != std::string_view::npos;
        if (!in_package) ++count;
    }
    ::closedir(dir);
    return count - 1;  // the listing's own descriptor
}

// Regular files below `dir` in depth-first order, each folder's entries in
// the order readdir gives them, links not followed: what the walk must
// hand over for a tree without hidden names or packages.
void files_in_listing_order(const std::string& dir, std::vector<std::string>& out, const std::string& prefix) {
    // The names are collected and the stream closed before going deeper, so the depth of the tree
    // costs no descriptors. A folder's content lands in out at the place where its name was
    // listed. The tree must stay unchanged between this call and the walk it is compared with, as
    // the order is whatever readdir gives.
    DIR* stream = ::opendir(dir.c_str());
    ASSERT_NE(stream, nullptr) << dir;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(stream)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(stream);
    for (const auto& name : names) {
        const std::string full = dir + "/" + name;
        struct stat status {};
        ASSERT_EQ(::lstat(full.c_str(), &status), 0);
        // prefix has to end in a slash, as it does in run_scan, so that the cut leaves the same
        // relative paths as there.
        if (S_ISREG(status.st_mode)) out.push_back(full.substr(prefix.size()));
        if (S_ISDIR(status.st_mode)) files_in_listing_order(full, out, prefix);
    }
}

// A tree with every kind of entry the walk must tell apart.
void build_mixed_tree(TempTree& tree) {
    tree.write_file("a.txt", "hello");
    tree.make_hard_link("a.txt", "same-as-a.txt");
    tree.make_symlink("a.txt", "link-to-a");
    // Here and below the target comes first and the link's name second. These two point at each
    // other and self points back at its own folder, so a walk that followed links would meet an
    // unresolvable pair and enter the root again through self.
    tree.make_symlink("loop-2", "loop-1");
    tree.make_symlink("loop-1", "loop-2");
    tree.make_symlink(".", "self");
    // Opening a fifo for reading blocks until a writer comes, so a walk must recognise it from its
    // metadata rather than by opening it.
    ASSERT_EQ(::mkfifo(tree.path("fifo").c_str(), 0644), 0);
    tree.write_file(".hidden.txt", "h");
    tree.write_file(".cache/c.txt", "cc");
    tree.write_file(".cache/.deeper/d.txt", "ddd");
    tree.write_file("docs/b.pdf", std::string(3000, 'b'));
    tree.write_file("docs/nested/c.txt", "c");
    tree.write_file("docs/Album.photoslibrary/database/photo.jpg", std::string(8192, 'p'));
    // Gives the photo a second name inside the package. The size expected for the album counts its
    // blocks once, which is why alias.jpg is missing from the sum in the first test.
    tree.make_hard_link("docs/Album.photoslibrary/database/photo.jpg", "docs/Album.photoslibrary/alias.jpg");
    tree.write_file("docs/Album.photoslibrary/.inner-hidden", "i");
}

TEST_P(EitherScanWalk, HandsOverRegularFilesAndPackagesOnlyDepthFirst) {
    TempTree tree;
    build_mixed_tree(tree);
    const ScanRun run = run_scan(tree, {tree.root()}, false, {}, GetParam().walk);
    ASSERT_TRUE(run.result);
    EXPECT_THAT(run.relatives(), UnorderedElementsAre("a.txt", "same-as-a.txt", "docs/b.pdf", "docs/nested/c.txt",
                                                      "docs/Album.photoslibrary"));
    // Depth first: everything below docs/ is handed over in one run.
    const auto relatives = run.relatives();
    const auto in_docs = [](const std::string& r) { return r.rfind("docs/", 0) == 0; };
    const auto first = std::find_if(relatives.begin(), relatives.end(), in_docs);
    // docs/ yields three hand-overs: b.pdf, nested/c.txt and the album. If anything from outside
    // came in between, it would be among the three items starting at first.
    EXPECT_TRUE(std::all_of(first, first + 3, in_docs));

    // Packages are neither entered nor counted as scanned items; files are, with their logical size.
    EXPECT_EQ(run.files_scanned, 4u);
    // Both names of the hard-linked file count, 5 bytes each, then b.pdf and the nested file, 3011
    // in all. The album adds nothing here although its record has a size.
    EXPECT_EQ(run.bytes_scanned, 5u + 5u + 3000u + 1u);
    EXPECT_EQ(run.errors, 0u);
    for (const auto& h : run.handed) {
        EXPECT_EQ(h.kind, h.relative == "docs/Album.photoslibrary" ? ScannedItemKind::Package : ScannedItemKind::File)
            << h.relative;
    }
    EXPECT_EQ(run.find("a.txt")->record.link_count, 2u);
    EXPECT_EQ(run.find("same-as-a.txt")->record.inode, run.find("a.txt")->record.inode);

    const FileRecord& package = run.find("docs/Album.photoslibrary")->record;
    const std::string album = tree.path("docs/Album.photoslibrary");
    // The package folder and its subfolder count with their own blocks, and the hidden file inside
    // counts although hidden names are skipped in this run.
    const std::uint64_t expected = allocated(album) + allocated(album + "/database") +
                                   allocated(album + "/database/photo.jpg") + allocated(album + "/.inner-hidden");
    // For a package both size fields carry the measured allocation, unlike a file, whose
    // size_bytes is its logical length.
    EXPECT_EQ(package.size_bytes, expected);
    EXPECT_EQ(package.allocated_bytes, expected);
    EXPECT_EQ(package.name, "Album.photoslibrary");
    EXPECT_EQ(package.extension, std::optional<std::string>("photoslibrary"));
    struct stat status {};
    ASSERT_EQ(::stat(album.c_str(), &status), 0);
    EXPECT_EQ(package.inode, status.st_ino);
}

TEST_P(EitherScanWalk, HiddenEntriesBelowTheRootAreSkippedUnlessAsked) {
    TempTree tree;
    build_mixed_tree(tree);
    struct Row {
        const char* name;
        std::string root;
        bool include_hidden;
        std::vector<std::string> expected;
    };
    // Paths stay relative to the tree, not to the row's root, so the rows that start in .cache
    // still expect names beginning with .cache/. The third row shows that the name of the root
    // itself is not tested: c.txt is handed over, while .deeper below it is skipped.
    const std::vector<Row> rows = {
        {"hidden skipped", tree.root(), false,
         {"a.txt", "same-as-a.txt", "docs/b.pdf", "docs/nested/c.txt", "docs/Album.photoslibrary"}},
        {"hidden included", tree.root(), true,
         {"a.txt", "same-as-a.txt", "docs/b.pdf", "docs/nested/c.txt", "docs/Album.photoslibrary", ".hidden.txt",
          ".cache/c.txt", ".cache/.deeper/d.txt"}},
        {"hidden root is walked", tree.path(".cache"), false, {".cache/c.txt"}},
        {"hidden root, hidden included", tree.path(".cache"), true, {".cache/c.txt", ".cache/.deeper/d.txt"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const ScanRun run = run_scan(tree, {row.root}, row.include_hidden, {}, GetParam().walk);
        ASSERT_TRUE(run.result);
        EXPECT_THAT(run.relatives(), ::testing::UnorderedElementsAreArray(row.expected));
    }
}

TEST_P(EitherScanWalk, NeverEntersTheWalkExclusions) {
    TempTree tree;
    const std::string home = tree.make_dir("home");
    const ScopedHome scoped_home(home);
    // HOME must already point into the tree at this call, since four of the eight paths are
    // derived from it. ElementsAre pins their order as well.
    EXPECT_THAT(default_walk_exclusions(),
                ElementsAre("/System", "/dev", "/private/var/vm", "/Volumes", home + "/Library/Mobile Documents",
                            home + "/.Trash", home + "/.local/share/ai.velmor.one", home + "/.local/share/Trash"));

    tree.write_file("home/keep.txt", "k");
    tree.write_file("home/.Trash/trashed.txt", "t");
    tree.write_file("home/.local/share/Trash/files/trashed.txt", "t");
    tree.write_file("home/.local/share/kept.txt", "k");
    tree.write_file("home/Library/Mobile Documents/cloud.txt", "m");
    tree.write_file("home/.local/share/ai.velmor.one/velmor.db", "d");
    tree.write_file("home/Library/Application Support/Other/other.txt", "o");
    // Compared by whole components: a longer name is a sibling, not inside.
    tree.write_file("home/.TrashX/x.txt", "x");
    tree.write_file("home/Library/Mobile DocumentsX/y.txt", "y");
    struct Row {
        const char* name;
        std::string root;
        std::vector<std::string> expected;
    };
    // The records keep the root as it was given, hence home/./ in the second row, yet the
    // exclusions below it still match. A root that lies at or below an exclusion yields an empty
    // walk that succeeds, not an error.
    const std::vector<Row> rows = {
        {"home", home,
         {"home/keep.txt", "home/.local/share/kept.txt", "home/Library/Application Support/Other/other.txt",
          "home/.TrashX/x.txt", "home/Library/Mobile DocumentsX/y.txt"}},
        {"home with a trailing slash and a dot", home + "/./",
         {"home/./keep.txt", "home/./.local/share/kept.txt", "home/./Library/Application Support/Other/other.txt",
          "home/./.TrashX/x.txt", "home/./Library/Mobile DocumentsX/y.txt"}},
        {"root inside an exclusion", home + "/.Trash", {}},
        {"root below an exclusion", home + "/.local/share/Trash/files", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Hidden entries are included on purpose. Otherwise .Trash and .local would be skipped for
        // their leading dot, and the test would pass without any exclusion at work.
        const ScanRun run = run_scan(tree, {row.root}, true, {}, GetParam().walk);
        ASSERT_TRUE(run.result);
        EXPECT_THAT(run.relatives(), ::testing::UnorderedElementsAreArray(row.expected));
    }
}

TEST_P(EitherScanWalk, TheTrashAndDataFolderExclusionsFollowXdgDataHome) {
    TempTree tree;
    const std::string home = tree.make_dir("home");
    const std::string data_home = tree.make_dir("elsewhere/data");
    const ScopedHome scoped_home(home);
    // Declared after scoped_home, which sets the same variable, so that this value is the one in
    // force during the test.
    const testing::ScopedEnv xdg("XDG_DATA_HOME", data_home);
    const std::vector<std::string> exclusions = default_walk_exclusions();
    EXPECT_THAT(exclusions, ::testing::Contains(data_home + "/Trash"));
    EXPECT_THAT(exclusions, ::testing::Contains(data_home + "/ai.velmor.one"));

    tree.write_file("elsewhere/data/Trash/files/trashed.txt", "t");
    tree.write_file("elsewhere/data/Trash/info/trashed.txt.trashinfo", "i");
    tree.write_file("elsewhere/data/ai.velmor.one/velmor.db", "d");
    tree.write_file("elsewhere/data/kept.txt", "k");
    // With the variable set, ~/.local/share/Trash is an ordinary folder.
    tree.write_file("home/.local/share/Trash/files/plain.txt", "p");
    // Two roots, to show both sides at once: Trash and ai.velmor.one are left out under the new
    // data folder, and the former default place below home is walked like the rest.
    const ScanRun run = run_scan(tree, {tree.path("elsewhere"), home}, true, {}, GetParam().walk);
    ASSERT_TRUE(run.result);
    EXPECT_THAT(run.relatives(), ::testing::UnorderedElementsAre("elsewhere/data/kept.txt",
                                                                 "home/.local/share/Trash/files/plain.txt"));
}

TEST_P(EitherScanWalk, WalksEachRootInOrderWhateverItIs) {
    TempTree tree;
    tree.write_file("Tool.app/Contents/binary", "bin");
    tree.write_file("music/song.mp3", "la");
    tree.make_symlink("music", "music-link");
    const std::string file_root = tree.write_file("single.txt", "one");
    // music is reached twice, through the link and by its own name, and both passes hand the song
    // over: roots are not merged. The link's pass names the file through the link, not through its
    // target.
    const ScanRun run = run_scan(tree,
                                 {tree.path("Tool.app"), tree.path("missing"), tree.path("music-link"), file_root,
                                  tree.path("music")},
                                 false, {}, GetParam().walk);
    ASSERT_TRUE(run.result);
    // A package chosen as a root is walked inside; a link given as a root is
    // followed; a file root is handed over; a missing root is one walk error.
    EXPECT_THAT(run.relatives(),
                ElementsAre("Tool.app/Contents/binary", "music-link/song.mp3", "single.txt", "music/song.mp3"));
    // The missing root comes second, so the three roots behind it prove that the error does not
    // end the walk.
    EXPECT_EQ(run.errors, 1u);
    ASSERT_EQ(run.log_lines.size(), 1u);
    EXPECT_THAT(run.log_lines[0], HasSubstr("walk entry error"));
    EXPECT_THAT(run.log_lines[0], HasSubstr("IO error for operation on " + tree.path("missing") +
                                            ": No such file or directory (os error 2)"));
}

TEST_P(EitherScanWalk, CountsUnreadableFoldersAndFilesAndGoesOn) {
    TempTree tree;
    tree.write_file("open.txt", "o");
    tree.write_file("locked/inside.txt", "i");
    tree.write_file("listable/unstatable.txt", "u");  // listed, but its metadata cannot be read
    tree.write_file("Locked.app/Contents/binary", "b");
    tree.write_file("zz-after/after.txt", "a");
    ASSERT_EQ(::chmod(tree.path("locked").c_str(), 0000), 0);
    // Reading a folder's names needs the read bit, but looking up an entry in it needs the execute
    // bit. With 0644 an ordinary user can list unstatable.txt and then fails to stat it.
    ASSERT_EQ(::chmod(tree.path("listable").c_str(), 0644), 0);
    ASSERT_EQ(::chmod(tree.path("Locked.app").c_str(), 0000), 0);

    // Root reads every folder, so the walk runs as nobody in a child process.
    const auto outcome = test_support::run_in_forked_child([&] {
        // A failure text is not JSON, so in the parent the parse is discarded and the assertion
        // there prints the text as it came.
        if (auto failure = test_support::become_unprivileged_user(); !failure.empty()) return failure;
        const ScanRun run = run_scan(tree, {tree.root()}, false, {}, GetParam().walk);
        // Checks that failed in the child would be recorded in the child's copy of the test state
        // and be lost with it. So the child gathers plain values, and the parent does the judging.
        nlohmann::json report;
        report["ok"] = run.result.has_value();
        report["handed"] = run.relatives();
        report["errors"] = run.errors;
        report["files_scanned"] = run.files_scanned;
        report["logs"] = run.log_lines;
        return report.dump();
    });
    ASSERT_TRUE(outcome.exited_normally) << outcome.output;
    const auto report = nlohmann::json::parse(outcome.output, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << outcome.output;
    EXPECT_TRUE(report["ok"].get<bool>());
    EXPECT_THAT(report["handed"].get<std::vector<std::string>>(),
                UnorderedElementsAre("open.txt", "Locked.app", "zz-after/after.txt"));
    // One folder that cannot be opened, one file whose metadata cannot be
    // read, one package whose contents cannot be measured.
    EXPECT_EQ(report["errors"].get<std::uint64_t>(), 3u);
    // open.txt and after.txt. Locked.app is handed over in spite of its failed measurement, but
    // packages are not counted as scanned files.
    EXPECT_EQ(report["files_scanned"].get<std::uint64_t>(), 2u);
    // Only the walk's own error is logged.
    const auto logs = report["logs"].get<std::vector<std::string>>();
    ASSERT_EQ(logs.size(), 1u) << outcome.output;
    EXPECT_THAT(logs[0], HasSubstr("walk entry error"));
    EXPECT_THAT(logs[0], HasSubstr("IO error for operation on " + tree.path("locked") +
                                   ": Permission denied (os error 13)"));
}

// Builds a chain of `levels` folders named "d" with a file "f" in the root and in each.
std::string build_chain(TempTree& tree, int levels) {
    // Ends as the path of the deepest folder, d/d/d for three levels, and stays empty for none.
    // The slash goes in front of each name but the first, so there is none at the end.
    std::string relative;
    tree.write_file("f", "f");
    for (int level = 1; level <= levels; ++level) {
        if (!relative.empty()) relative.push_back('/');
        relative.push_back('d');
        tree.write_file(relative + "/f", "f");
    }
    return relative;
}

TEST_P(EitherScanWalk, VisitsNothingMoreThanSixtyFourLevelsBelowTheRoot) {
    TempTree tree;
    build_chain(tree, 70);
    // 63 times d/, so an entry placed directly behind it is 64 levels below the root, and one more
    // d/ makes it 65.
    std::string level_63;
    for (int i = 0; i < 63; ++i) level_63 += "d/";
    tree.make_dir(level_63 + "AtDepth64.app");         // an entry 64 levels down is still visited
    tree.make_dir(level_63 + "d/AtDepth65.app");       // one level further is not
    const ScanRun run = run_scan(tree, {tree.root()}, false, {}, GetParam().walk);
    ASSERT_TRUE(run.result);
    std::size_t files = 0;
    std::size_t deepest = 0;
    for (const auto& h : run.handed) {
        if (h.kind == ScannedItemKind::File) {
            ++files;
            deepest = std::max<std::size_t>(deepest, std::count(h.relative.begin(), h.relative.end(), '/') + 1);
        }
    }
    // The file in the root is at depth 1 and the one below k folders at depth k + 1, so depths 1
    // to 64 give 64 files out of the 71 in the chain. Stopping at the limit is not an error, as
    // the last check shows.
    EXPECT_EQ(files, 64u);
    EXPECT_EQ(deepest, 64u);
    EXPECT_NE(run.find(level_63 + "AtDepth64.app"), nullptr);
    EXPECT_EQ(run.find(level_63 + "d/AtDepth65.app"), nullptr);
    EXPECT_EQ(run.errors, 0u);
}

// Nested levels below `prefix`, each holding files (named after the level, so
// that hashed listings order every level differently) around the next level,
// created before and after it so that any listing order leaves entries both
// sides of it, and a side folder.
void build_nested_levels(TempTree& tree, const std::string& prefix, int levels, std::string_view content) {
    // prefix is joined without a separator, so it must be empty or end in a slash. Each level gets
    // twelve files of its own and one in side, 13 in all; 30 levels make 390.
    std::string relative = prefix;
    for (int level = 0; level < levels; ++level) {
        const std::string stem = relative + "f" + std::to_string(level) + "-";
        for (int i = 0; i < 6; ++i) tree.write_file(stem + std::to_string(i), content);
        tree.make_dir(relative + "next");
        for (int i = 6; i < 12; ++i) tree.write_file(stem + std::to_string(i), content);
        tree.write_file(relative + "side/s", content);
        relative += "next/";
    }
}

// The number of folders between the root and the file: next/next/f2-0 gives 2.
std::size_t slashes(const std::string& relative) {
    return static_cast<std::size_t>(std::count(relative.begin(), relative.end(), '/'));
}

TEST(ScanWalk, KeepsAtMostTenFolderHandlesOpenAndLosesNoEntry) {
    TempTree tree;
    build_nested_levels(tree, "", 30, "x");
    std::vector<std::string> expected;
    files_in_listing_order(tree.root(), expected, tree.root() + "/");
    // The fixture must leave several entries in some outer folder (levels
    // 0-19, whose handles are closed at the deepest point) after the deepest level.
    const auto deepest = std::find_if(expected.begin(), expected.end(), [](const auto& r) { return slashes(r) == 29; });
    std::map<std::size_t, int> left_after_deepest;
    // Counts, by depth, the files that are still to come once the walk has reached the bottom. Two
    // or more in one outer folder mean that its listing has to be taken up again at the right
    // place, not just finished.
    for (auto it = deepest; it != expected.end(); ++it) ++left_after_deepest[slashes(*it)];
    ASSERT_TRUE(std::any_of(left_after_deepest.begin(), left_after_deepest.end(),
                            [](const auto& level) { return level.first < 20 && level.second >= 2; }));

    // Descriptors that the test process holds anyway are taken off, so most_open measures the walk
    // alone.
    const int baseline = open_descriptor_count();
    int most_open = 0;
    const ScanRun run = run_scan(tree, {tree.root()}, false, [&](jobs::JobProgress&, const Handed&) {
        most_open = std::max(most_open, open_descriptor_count() - baseline);
    });
    ASSERT_TRUE(run.result);
    // The sequence is compared in order, so an entry that was lost, repeated or moved when a
    // closed folder was opened again would show.
    EXPECT_EQ(run.relatives(), expected);
    // Equality, not an upper bound: with 30 levels the limit must actually be reached, or the
    // closing and reopening of folders would not have been tested.
    EXPECT_EQ(most_open, 10);
    EXPECT_EQ(open_descriptor_count(), baseline);
    EXPECT_EQ(run.errors, 0u);
}

TEST(ScanWalk, DoesNotGoBackIntoAFolderSwappedWhileItsHandleWasClosed) {
    TempTree tree;
    build_nested_levels(tree, "outer/", 16, "x");
    std::vector<std::string> listing;
    files_in_listing_order(tree.root(), listing, tree.root() + "/");
    // The outer/ prefix adds one slash, so files of level n have n + 1. The check after this makes
    // sure that entries of the outermost levels are still due once the walk is deep inside;
    // without them it would have no reason to go back.
    const auto deep = std::find_if(listing.begin(), listing.end(), [](const auto& r) { return slashes(r) == 14; });
    ASSERT_TRUE(std::any_of(deep, listing.end(), [](const auto& r) { return slashes(r) >= 1 && slashes(r) <= 4; }));

    // Deep inside, the outer folders' handles are closed: swap the whole branch
    // for a copy with the same names, whose files are 7 bytes long.
    bool swapped = false;
    const ScanRun run = run_scan(tree, {tree.root()}, false, [&](jobs::JobProgress&, const Handed& h) {
        // The flag lets the swap happen once, at the first file that is deep enough.
        if (swapped || slashes(h.relative) < 14) return;
        swapped = true;
        // Handles that are still open follow the renamed folder, so the walk can finish the inner
        // levels there. Folders it has closed must be found again by name, and those names now
        // lead to the copy.
        ASSERT_EQ(::rename(tree.path("outer").c_str(), tree.path("moved-away").c_str()), 0);
        build_nested_levels(tree, "outer/", 16, "swapped");
    });
    ASSERT_TRUE(run.result);
    ASSERT_TRUE(swapped);
    // Names are the same in both trees, so size tells them apart: 1 byte in the original, 7 in the
    // copy. What the walk cannot go back to is reported as errors instead.
    for (const auto& h : run.handed) EXPECT_NE(h.record.size_bytes, 7u) << h.relative;
    EXPECT_GT(run.errors, 0u);
    EXPECT_THAT(run.log_lines, ::testing::Contains(HasSubstr("No such file or directory")));
}

TEST(ScanWalk, CancellationEndsTheWalkAtTheNextEntry) {
    TempTree tree;
    for (int i = 0; i < 10; ++i) tree.write_file("first/f" + std::to_string(i), "x");
    tree.write_file("second/g", "y");
    const ScanRun run = run_scan(tree, {tree.path("first"), tree.path("second")}, false,
                                 [&](jobs::JobProgress& progress, const Handed&) {
                                     // The third file is already counted when its visitor call
                                     // runs, so the cancel falls into that call and three records
                                     // are handed over. If files were counted after the call, the
                                     // value 3 would first be seen in the fourth.
                                     if (progress.files_scanned.load() == 3) progress.control().cancel();
                                 });
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error().kind, error::ErrorKind::ScanCancelled);
    EXPECT_EQ(run.handed.size(), 3u);
}

TEST_P(EitherScanWalk, StaysOnTheRootsFileSystem) {
    TempTree tree;
    tree.write_file("plain.txt", "p");
    tree.make_dir("mnt");
    // A tmpfs mounted inside the tree, in a mount namespace of the child alone.
    const auto outcome = test_support::run_in_forked_child([&]() -> std::string {
        if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
        // Has to come before the tmpfs is mounted. A new namespace may still share mount events
        // with the one it was copied from, and the tmpfs would then appear outside the child too.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "mount --make-rprivate failed";
        if (::mount("tmpfs", tree.path("mnt").c_str(), "tmpfs", 0, "size=1m") != 0) {
            return std::string("mount tmpfs: ") + std::strerror(errno);
        }
        // Written after the mount, so both entries live on the tmpfs and not in the mnt folder
        // below it. They vanish with the child's namespace.
        tree.write_file("mnt/inner.txt", "i");
        tree.write_file("mnt/Inner.app/binary", "b");
        nlohmann::json report;
        report["from_root"] = run_scan(tree, {tree.root()}, false, {}, GetParam().walk).relatives();
        // Here the mount is the root, so its file system sets the bound and its content is handed
        // over.
        report["from_mount"] = run_scan(tree, {tree.path("mnt")}, false, {}, GetParam().walk).relatives();
        report["measured_files"] = measure_directory(tree.root()).file_count;
        return report.dump();
    });
    ASSERT_TRUE(outcome.exited_normally) << outcome.output;
    const auto report = nlohmann::json::parse(outcome.output, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << outcome.output;
    EXPECT_THAT(report["from_root"].get<std::vector<std::string>>(), ElementsAre("plain.txt"));
    EXPECT_THAT(report["from_mount"].get<std::vector<std::string>>(),
                UnorderedElementsAre("mnt/inner.txt", "mnt/Inner.app"));
    // The measurers know no file-system bound.
    EXPECT_EQ(report["measured_files"].get<std::uint64_t>(), 3u);
}

// What a visitor saw of a record, to compare two walks entry by entry.
std::vector<std::string> handed_lines(const ScanRun& run) {
    // Each line joins name, kind, size and inode, so a.txt gives "a.txt file 5 " and its inode
    // number. Comparing the vectors checks the order along with the values.
    std::vector<std::string> lines;
    for (const auto& h : run.handed) {
        lines.push_back(h.relative + (h.kind == ScannedItemKind::Package ? " package " : " file ") +
                        std::to_string(h.record.size_bytes) + " " + std::to_string(h.record.inode));
    }
    return lines;
}

TEST(ParallelScanWalk, HandsOverTheOneThreadSequenceWithFewHandlesOpen) {
    TempTree tree;
    build_mixed_tree(tree);
    build_nested_levels(tree, "levels/", 12, "x");
    // Wide enough that a walk listing on more threads than it may use is seen
    // holding more handles.
    for (int folder = 0; folder < 200; ++folder) {
        const std::string prefix = "wide/f" + std::to_string(folder) + "/";
        for (int file = 0; file < 20; ++file) {
            // Sizes run from 0 to 218 bytes, so many mix-ups between records show in their sizes
            // as well as in their names.
            tree.write_file(prefix + std::to_string(file), std::string(folder + file, 'w'));
        }
        tree.write_file(prefix + "Bundle.app/inner", "b");
        tree.write_file(prefix + ".hidden/h", "h");
    }
    // The second root lies inside the first and the third is a file in it, so the walks must agree
    // on repeated hand-overs and on a file root too. root-file exists before the first walk
    // starts.
    const std::vector<std::string> roots{tree.root(), tree.path("wide/f3"), tree.write_file("root-file", "r")};
    const std::vector<std::pair<const char*, ScanWalk>> walks{{"own arena", &scan_walk_parallel},
                                                              {"caller's arena", &scan_walk_on_callers_arena},
                                                              {"caller's wide arena", &scan_walk_on_a_wide_arena}};
    for (const auto& [walk_name, walk] : walks) {
        SCOPED_TRACE(walk_name);
        for (const bool include_hidden : {false, true}) {
            SCOPED_TRACE(include_hidden ? "hidden included" : "hidden skipped");
            const ScanRun one_thread = run_scan(tree, roots, include_hidden);
            // Folder handles are sampled while the lister threads run.
            const int baseline = walk_handle_count();
            std::atomic<bool> walking{true};
            std::atomic<int> most_open{0};
            // This thread is the only writer of most_open, so reading, comparing and storing in
            // separate steps loses nothing.
            std::thread sampler([&] {
                while (walking.load()) most_open.store(std::max(most_open.load(), walk_handle_count() - baseline));
            });
            const ScanRun parallel = run_scan(tree, roots, include_hidden, {}, walk);
            // The sampler is stopped and joined before the assertions. An ASSERT that returned
            // with the thread still joinable would destroy it and end the whole test program.
            walking.store(false);
            sampler.join();
            ASSERT_TRUE(one_thread.result);
            ASSERT_TRUE(parallel.result);
            EXPECT_EQ(handed_lines(parallel), handed_lines(one_thread));
            // Guards against two walks that agree because both found little: the wide folders
            // alone hold 4000 files.
            EXPECT_GT(parallel.handed.size(), 500u);
            EXPECT_EQ(parallel.files_scanned, one_thread.files_scanned);
            EXPECT_EQ(parallel.bytes_scanned, one_thread.bytes_scanned);
            EXPECT_EQ(parallel.errors, 0u);
            // Sampling can miss the peak, so this can be no more than an upper bound, unlike the
            // exact count in the one-thread test.
            EXPECT_LE(most_open.load(), 10);
            // baseline came from walk_handle_count, which leaves packages out. This count includes
            // them, so a handle left open inside a package would show as well.
            EXPECT_EQ(open_descriptor_count(), baseline);
        }
    }
}

// Folders whose full paths are longer than PATH_MAX, made and removed
// through folder handles, since no call takes their paths whole.
class LongPathChain {
public:
    // Goes down one folder at a time, naming each relative to the handle of its parent and closing
    // that parent once the child is open. The last letter of the 200 changes from level to level
    // and repeats after 26.
    LongPathChain(const std::string& root, int levels) : names_(levels, std::string(200, 'n')) {
        int parent = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
        for (std::size_t i = 0; i < names_.size(); ++i) {
            names_[i].back() = static_cast<char>('a' + i % 26);
            EXPECT_EQ(::mkdirat(parent, names_[i].c_str(), 0755), 0);
            const int child = ::openat(parent, names_[i].c_str(), O_RDONLY | O_DIRECTORY);
            ::close(parent);
            parent = child;
            const int file = ::openat(parent, "f", O_WRONLY | O_CREAT, 0644);
            EXPECT_EQ(::write(file, "ff", 2), 2);
            ::close(file);
        }
        ::close(parent);
        root_ = root;
    }
    ~LongPathChain() { remove_below(::open(root_.c_str(), O_RDONLY | O_DIRECTORY), 0); }
    // A copy would remove the same folders a second time when it is destroyed.
    LongPathChain(const LongPathChain&) = delete;
    LongPathChain& operator=(const LongPathChain&) = delete;

    // Length below the root, each name counted with its slash: 30 levels make 30 * 201 = 6030,
    // above the 4096 of PATH_MAX on Linux.
    [[nodiscard]] std::size_t path_length() const { return names_.size() * (names_.front().size() + 1); }

private:
    // Takes over folder and closes it. The deeper levels go first because a folder must be empty
    // to be removed, so one handle per level stays open until the way back. Level 0 is the root,
    // where the constructor put no file.
    void remove_below(int folder, std::size_t level) {
        if (level < names_.size()) {
            remove_below(::openat(folder, names_[level].c_str(), O_RDONLY | O_DIRECTORY), level + 1);
            ::unlinkat(folder, names_[level].c_str(), AT_REMOVEDIR);
        }
        if (level > 0) ::unlinkat(folder, "f", 0);
        ::close(folder);
    }

    std::vector<std::string> names_;
    std::string root_;
};

TEST(ParallelScanWalk, OpensFoldersWhosePathsAreLongerThanTheSystemTakes) {
    TempTree tree;
    // Declared after tree, so it is destroyed first and the long folders are gone before the tree
    // itself is cleaned up.
    const LongPathChain chain(tree.root(), 30);
    ASSERT_GT(chain.path_length(), static_cast<std::size_t>(PATH_MAX));
    const ScanRun one_thread = run_scan(tree, {tree.root()}, false);
    const ScanRun parallel = run_scan(tree, {tree.root()}, false, {}, &scan_walk_parallel);
    ASSERT_TRUE(parallel.result);
    EXPECT_EQ(parallel.handed.size(), 30u);
    EXPECT_EQ(handed_lines(parallel), handed_lines(one_thread));
    EXPECT_EQ(parallel.errors, 0u);
}

TEST(ParallelScanWalk, ACancelEndsTheWalkBeforeTheNextRecord) {
    TempTree tree;
    for (int i = 0; i < 10; ++i) tree.write_file("first/f" + std::to_string(i), "x");
    tree.write_file("second/g", "y");
    const ScanRun run = run_scan(tree, {tree.path("first"), tree.path("second")}, false,
                                 [&](jobs::JobProgress& progress, const Handed&) {
                                     if (progress.files_scanned.load() == 3) progress.control().cancel();
                                 },
                                 &scan_walk_parallel);
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error().kind, error::ErrorKind::ScanCancelled);
    // Folders may be listed ahead of the visitor, but what was listed and not yet handed over is
    // dropped at the cancel.
    EXPECT_EQ(run.handed.size(), 3u);

    // A job cancelled before the walk: nothing is handed over.
    auto control = std::make_shared<jobs::JobControl>();
    control->cancel();
    jobs::JobProgress progress("job", "test", nullptr, control);
    std::size_t handed = 0;
    const auto result =
        scan_walk_parallel({tree.root()}, false, progress, [&](FileRecord, ScannedItemKind) { ++handed; });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, error::ErrorKind::ScanCancelled);
    EXPECT_EQ(handed, 0u);
}

TEST(MeasureFolders, PackageCountsHardLinksOnceDirectoryEachTime) {
    TempTree tree;
    const std::string package = tree.make_dir("Big.bundle");
    const std::string payload = tree.write_file("Big.bundle/payload", std::string(1 << 20, 'p'));
    tree.make_hard_link("Big.bundle/payload", "Big.bundle/payload-again");
    const std::string outside = tree.write_file("outside.bin", std::string(1 << 20, 'o'));
    tree.make_symlink(outside, "Big.bundle/link-out");  // measured as the link, never its target

    auto control = std::make_shared<jobs::JobControl>();
    jobs::JobProgress progress("job", "test", nullptr, control);
    const auto package_size = measure_package_size(package, progress);
    ASSERT_TRUE(package_size);
    // The blocks of the folder and of the link itself, which both measurements include once. They
    // differ in how often they add the payload.
    const std::uint64_t own = allocated(package) + allocated(package + "/link-out");
    EXPECT_EQ(*package_size, own + allocated(payload));
    EXPECT_GE(*package_size, 1u << 20);
    // The 64 KiB of slack leave room for the folder and the link, but not for another MiB, which
    // following link-out or counting the payload twice would add.
    EXPECT_LT(*package_size, (1u << 20) + (1u << 16));

    const DirectoryMeasure measured = measure_directory(package);
    EXPECT_EQ(measured.allocated_bytes, own + 2 * allocated(payload));
    // Both names of the payload and the link. The folder adds its blocks but is not counted as a
    // file.
    EXPECT_EQ(measured.file_count, 3u);

    const DirectoryMeasure single = measure_directory(payload);
    EXPECT_EQ(single.allocated_bytes, allocated(payload));
    EXPECT_EQ(single.file_count, 1u);
    const DirectoryMeasure link = measure_directory(package + "/link-out");
    EXPECT_EQ(link.allocated_bytes, allocated(package + "/link-out"));
    EXPECT_EQ(link.file_count, 1u);
    // A missing path measures as nothing instead of failing.
    EXPECT_EQ(measure_directory(tree.path("missing")).file_count, 0u);
    EXPECT_EQ(progress.errors.load(), 0u);
}

TEST(MeasureFolders, PackageMeasureChecksTheJobEvery512Items) {
    TempTree tree;
    for (int i = 0; i < 510; ++i) tree.write_file("Small.app/f" + std::to_string(i), "");
    for (int i = 0; i < 600; ++i) tree.write_file("Large.app/f" + std::to_string(i), "");
    auto control = std::make_shared<jobs::JobControl>();
    jobs::JobProgress progress("job", "test", nullptr, control);
    // Cancelled before either measurement, so success for the small package shows that the job is
    // not looked at on entry. The large one has 601 items and passes the checkpoint at 512.
    control->cancel();
    // 511 items (the folder and 510 files) never reach a checkpoint.
    EXPECT_TRUE(measure_package_size(tree.path("Small.app"), progress));
    const auto large = measure_package_size(tree.path("Large.app"), progress);
    ASSERT_FALSE(large);
    EXPECT_EQ(large.error().kind, error::ErrorKind::ScanCancelled);
}

TEST(WalkErrorText, NamesThePathWhenKnown) {
    // The inner parentheses keep the macro from splitting its argument at the comma between the
    // braces.
    EXPECT_EQ((WalkError{"/x/y", EACCES}.text()), "IO error for operation on /x/y: Permission denied (os error 13)");
    EXPECT_EQ((WalkError{"", ENOENT}.text()), "No such file or directory (os error 2)");
    EXPECT_EQ((WalkError{"/x/caf\xFF", EIO}.text()),
              "IO error for operation on /x/caf\xEF\xBF\xBD: Input/output error (os error 5)");
}

}  // namespace
}  // namespace velmor::filesystem
