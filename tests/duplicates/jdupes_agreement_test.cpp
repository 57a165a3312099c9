// The exact groups of a scan, driven through velmor-invoke as a separate
// process, against what jdupes (an independent duplicate finder) reports for
// the same generated tree.
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/process.hpp"
#include "support/temp_tree.hpp"

namespace velmor::duplicates {
namespace {

using test_support::TempTree;
using Groups = std::set<std::set<std::string>>;

constexpr std::uint64_t kMinimumSize = 1024;  // the scan's default

std::string random_bytes(std::mt19937_64& random, std::size_t size) {
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random() & 0xFF);
    return bytes;
}

// About 400 files in nested folders: unique files, copies (2 to 4 of each),
// small copies below the minimum size, and files that share a size, and even
// their first and last 64 KiB, with a copy while their middles differ.
void generate_tree(TempTree& tree) {
    std::mt19937_64 random(20240611);
    std::uniform_int_distribution<std::size_t> size_of(100, 300'000);
    std::uniform_int_distribution<int> folder_of(0, 11);
    int counter = 0;
    const auto place = [&](const std::string& content) {
        const int folder = folder_of(random);
        const int subfolder = folder_of(random) % 3;
        tree.write_file(fmt::format("f{}/d{}/file{}.bin", folder, subfolder, counter++), content);
    };
    for (int i = 0; i < 200; ++i) place(random_bytes(random, size_of(random)));
    for (int i = 0; i < 50; ++i) {
        const std::string content = random_bytes(random, size_of(random));
        const int copies = 2 + static_cast<int>(random() % 3);
        for (int c = 0; c < copies; ++c) place(content);
    }
    for (int i = 0; i < 10; ++i) {
        const std::string content = random_bytes(random, 200 + random() % 800);
        place(content);
        place(content);
    }
    for (int i = 0; i < 10; ++i) {
        const std::string content = random_bytes(random, 200'000 + random() % 50'000);
        std::string middle_differs = content;
        middle_differs[content.size() / 2] = static_cast<char>(~middle_differs[content.size() / 2]);
        place(content);
        place(content);
        place(middle_differs);
    }
}

Groups velmor_groups(const std::string& home, const std::string& root) {
    const nlohmann::json arguments = {{"options", {{"roots", {root}}}}};
    const auto run = testing::run_process(
        {testing::program_path("velmor-invoke"), "start_duplicates_scan", arguments.dump()}, {{"HOME=" + home}});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    Groups groups;
    const auto result = nlohmann::json::parse(run.out, nullptr, false);
    EXPECT_TRUE(result.is_array()) << run.out;
    if (!result.is_array()) return groups;
    for (const auto& group : result) {
        EXPECT_EQ(group["kind"], "exact");
        std::set<std::string> paths;
        for (const auto& file : group["files"]) paths.insert(file["path"].get<std::string>());
        groups.insert(std::move(paths));
    }
    return groups;
}

// jdupes prints each set of duplicates as lines of paths, sets separated by a blank line.
Groups jdupes_groups(const std::string& root) {
    const auto run = testing::run_process({"/usr/bin/jdupes", "-r", "-q", root});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    Groups groups;
    std::set<std::string> current;
    std::istringstream lines(run.out);
    std::string line;
    const auto close_group = [&] {
        if (!current.empty() && std::filesystem::file_size(*current.begin()) >= kMinimumSize) groups.insert(current);
        current.clear();
    };
    while (std::getline(lines, line)) {
        if (line.empty()) {
            close_group();
        } else {
            current.insert(line);
        }
    }
    close_group();
    return groups;
}

TEST(JdupesAgreement, ExactGroupsMatchJdupesForFilesOfTheMinimumSize) {
    TempTree tree;
    TempTree home;
    generate_tree(tree);
    const Groups ours = velmor_groups(home.root(), tree.root());
    const Groups theirs = jdupes_groups(tree.root());
    EXPECT_GE(theirs.size(), 60u);  // the 50 sets of copies and 10 pairs with a near twin
    EXPECT_EQ(ours, theirs);
}

}  // namespace
}  // namespace velmor::duplicates
