// A plan run killed with SIGKILL half-way: every file is at its origin or at
// its planned place with its bytes, the database is sound, and the next
// start-up records the run so that it can be undone.
#include <dirent.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "organizer/folders.hpp"
#include "support/kill_run.hpp"
#include "support/process.hpp"
#include "support/temp_home.hpp"

namespace velmor::organizer {
namespace {

using nlohmann::json;
using testing::read_text;

constexpr int kFileCount = 3000;
constexpr std::size_t kKillAfterMoves = 300;
constexpr int kRuns = 20;

struct KindFile {
    const char* extension;
    const char* folder;
};
constexpr std::array<KindFile, 4> kKinds{{{"pdf", "Documents"}, {"jpg", "Images"}, {"zip", "Archives"}, {"mp3", "Audio"}}};

std::size_t regular_files_in(const std::string& folder) {
    std::size_t count = 0;
    DIR* stream = ::opendir(folder.c_str());
    if (stream == nullptr) return 0;
    while (const dirent* entry = ::readdir(stream)) count += entry->d_type == DT_REG ? 1 : 0;
    ::closedir(stream);
    return count;
}

// Kills the run once at least kKillAfterMoves files have left Downloads; true when it was killed.
bool run_and_kill(const std::string& home) {
    const pid_t pid = testing::spawn_quiet({testing::program_path("velmor-organize-downloads")},
                                           {testing::kill_test_environment(home)});
    EXPECT_GT(pid, 0);
    if (pid <= 0) return false;
    return testing::kill_when(
        pid, [&] { return regular_files_in(home + "/Downloads") <= kFileCount - kKillAfterMoves; });
}

TEST(OrganizerFault, KilledHalfWayLosesNothingAndStartUpRecordsTheRunForUndo) {
    int killed_runs = 0;
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE(run);
        const testing::TempHome home;
        std::vector<std::string> origins;
        std::vector<std::string> destinations;
        for (int i = 0; i < kFileCount; ++i) {
            const KindFile& kind = kKinds[static_cast<std::size_t>(i) % kKinds.size()];
            const std::string name = fmt::format("f{:04}.{}", i, kind.extension);
            origins.push_back(home.path() + "/Downloads/" + name);
            destinations.push_back(fmt::format("{}/Downloads/{}/{}", home.path(), kind.folder, name));
            testing::write_file(origins.back(), std::to_string(i));
        }
        if (run_and_kill(home.path())) ++killed_runs;

        std::size_t moved = 0;
        for (std::size_t i = 0; i < origins.size(); ++i) {
            const bool at_origin = testing::path_exists(origins[i]);
            const bool at_destination = testing::path_exists(destinations[i]);
            ASSERT_NE(at_origin, at_destination) << origins[i];
            EXPECT_EQ(read_text(at_origin ? origins[i] : destinations[i]), std::to_string(i));
            moved += at_destination ? 1 : 0;
        }
        EXPECT_EQ(testing::database_integrity(home.path() + "/.local/share/ai.velmor.one/velmor.db"), "ok");

        // Start-up finishes the record from what the disk shows.
        const json history = testing::invoke_in(home.path(), "list_cleanup_history");
        ASSERT_EQ(history.size(), 1u) << history.dump();
        EXPECT_EQ(history[0]["itemCount"], moved);
        // A plan takes the first 2000 files the folder lists; the others were never chosen.
        EXPECT_EQ(history[0]["items"].size(), kMaxListedFiles);
        const json undone = testing::invoke_in(home.path(), "undo_cleanup", {{"operationId", history[0]["id"]}});
        EXPECT_EQ(undone["status"], "undone") << undone.dump().substr(0, 300);
        for (std::size_t i = 0; i < origins.size(); ++i) ASSERT_EQ(read_text(origins[i]), std::to_string(i));
    }
    // A run that ended on its own before the kill still had to keep every rule above.
    EXPECT_GE(killed_runs, kRuns / 2) << "most runs must be interrupted for this test to mean anything";
}

}  // namespace
}  // namespace velmor::organizer
