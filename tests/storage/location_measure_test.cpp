/*
 * Checks measure_location against filesystem::measure_package_size: both walk the same temporary
 * tree, and their byte totals and error counts must agree. build_tree lays out the tree,
 * measure_with runs one measurer with its own JobProgress, and the resulting Measured values are
 * compared as a whole. For the full tree du gives a third count, so a mistake shared by both
 * measurers would still show. The other cases measure as an unprivileged user in a forked child
 * and cancel the job before the walk starts.
 */
#include "storage/location_measure.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "filesystem/walk.hpp"
#include "jobs/progress.hpp"
#include "storage_test_support.hpp"
#include "support/forked_child.hpp"
#include "support/temp_tree.hpp"

namespace velmor::storage {
namespace {

struct Measured {
    std::uint64_t bytes = 0;
    std::uint64_t errors = 0;
    bool operator==(const Measured&) const = default;
};

void PrintTo(const Measured& m, std::ostream* out) { *out << m.bytes << " bytes, " << m.errors << " errors"; }

// A new JobProgress per call keeps the error counts of two runs apart. The measurer has to return
// a value even when entries fail, because those are counted in progress.errors; an error result
// fails the test and is taken as 0 bytes.
template <class Measurer>
Measured measure_with(Measurer&& measurer, const std::string& path) {
    jobs::JobProgress progress("job", "storage", nullptr, std::make_shared<jobs::JobControl>());
    const auto bytes = measurer(path, progress);
    EXPECT_TRUE(bytes);
    return {bytes.value_or(0), progress.errors.load()};
}

Measured parallel(const std::string& path) { return measure_with(measure_location, path); }
Measured sequential(const std::string& path) { return measure_with(filesystem::measure_package_size, path); }

// Wide and deep folders, files of several sizes, hard links between sibling
// folders and to a file outside, links to folders and files, an empty folder.
void build_tree(test_support::TempTree& tree) {
    for (int a = 0; a < 6; ++a) {
        for (int b = 0; b < 5; ++b) {
            const std::string folder = fmt::format("loc/d{}/e{}/f/g", a, b);
            for (int f = 0; f < 7; ++f) {
                // Sizes run from 0 bytes for file0 to 6 * 3001 = 18006 for file6, so each folder
                // holds an empty file as well as larger ones.
                tree.write_file(fmt::format("{}/file{}", folder, f), std::string(static_cast<std::size_t>(f * 3001), 'x'));
            }
        }
    }
    tree.write_file("outside", std::string(70'000, 'o'));
    // file6 now has three names under loc, so counting it once means recognising it across d0, d3
    // and d5.
    tree.make_hard_link("loc/d0/e0/f/g/file6", "loc/d5/linked");
    tree.make_hard_link("loc/d0/e0/f/g/file6", "loc/d3/e1/again");
    tree.make_hard_link("outside", "loc/d2/from_outside");
    tree.make_symlink(tree.path("outside"), "loc/d1/to_file");
    tree.make_symlink("/usr", "loc/d1/to_folder");
    tree.make_dir("loc/empty/deeper");
    ASSERT_EQ(::mkfifo(tree.path("loc/d4/fifo").c_str(), 0600), 0);
}

TEST(MeasureLocation, CountsExactlyAsTheSequentialMeasurer) {
    test_support::TempTree tree;
    build_tree(tree);
    for (const std::string root : {"loc", "loc/d0", "loc/d1/to_folder", "outside", "missing"}) {
        SCOPED_TRACE(root);
        EXPECT_EQ(parallel(tree.path(root)), sequential(tree.path(root)));
    }
    EXPECT_EQ(parallel(tree.path("loc")).bytes, test::du_bytes(tree.path("loc")));
    EXPECT_EQ(parallel(tree.path("missing")).errors, 1u);
}

TEST(MeasureLocation, CountsUnreadableFoldersAsTheSequentialMeasurer) {
    test_support::TempTree tree;
    build_tree(tree);
    for (const char* locked : {"loc/d2", "loc/d0/e3/f"}) {
        ASSERT_EQ(::chmod(tree.path(locked).c_str(), 0700), 0);
    }
    // Dropping privileges affects the whole process, so it happens in a child and the parent can
    // still measure as_root afterwards. The figures come back as text; a failure message does not
    // scan into four numbers and is printed by the assertion.
    const auto outcome = test_support::run_in_forked_child([&] {
        if (auto failure = test_support::become_unprivileged_user(); !failure.empty()) return failure;
        const Measured ours = parallel(tree.path("loc"));
        const Measured theirs = sequential(tree.path("loc"));
        return fmt::format("{} {} / {} {}", ours.bytes, ours.errors, theirs.bytes, theirs.errors);
    });
    ASSERT_TRUE(outcome.exited_normally) << outcome.output;
    const Measured as_root = parallel(tree.path("loc"));
    unsigned long long ours_bytes = 0, ours_errors = 0, theirs_bytes = 0, theirs_errors = 0;
    ASSERT_EQ(std::sscanf(outcome.output.c_str(), "%llu %llu / %llu %llu", &ours_bytes, &ours_errors, &theirs_bytes,
                          &theirs_errors),
              4)
        << outcome.output;
    EXPECT_EQ(ours_bytes, theirs_bytes);
    EXPECT_EQ(ours_errors, theirs_errors);
    // One error per locked folder: the files below it are never reached and add none.
    EXPECT_EQ(ours_errors, 2u);
    EXPECT_LT(ours_bytes, as_root.bytes);
}

TEST(MeasureLocation, StopsWhenTheJobIsCancelled) {
    test_support::TempTree tree;
    // Small folders only: the checkpoint must count across the tasks, not within one.
    for (int folder = 0; folder < 60; ++folder) {
        for (int file = 0; file < 15; ++file) tree.write_file(fmt::format("loc/d{}/f{}", folder, file), "x");
    }
    jobs::JobProgress progress("job", "storage", nullptr, std::make_shared<jobs::JobControl>());
    // Cancelled before the walk begins, so the outcome does not depend on timing.
    progress.control().cancel();
    const auto bytes = measure_location(tree.path("loc"), progress);
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().kind, error::ErrorKind::ScanCancelled);
}

}  // namespace
}  // namespace velmor::storage
