// A plan run killed with SIGKILL half-way: every file is at its origin or at
// its planned place with its bytes, the database is sound, and the next
// start-up records the run so that it can be undone.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "database/connection.hpp"
#include "organizer/folders.hpp"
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

std::vector<std::string> environment(const std::string& home) {
    return {"HOME=" + home, "PATH=/usr/bin:/bin", "VELMOR_LOG=error"};
}

pid_t spawn_quiet(const std::string& program, const std::vector<std::string>& env_text) {
    std::string path = program;
    std::array<char*, 2> argv{path.data(), nullptr};
    std::vector<std::string> env_copy = env_text;
    std::vector<char*> envp;
    for (std::string& text : env_copy) envp.push_back(text.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

json invoke(const std::string& home, const std::string& command, const json& arguments) {
    const auto result = testing::run_process({testing::program_path("velmor-invoke"), command, arguments.dump()},
                                             {environment(home), {"XDG_DATA_HOME", "XDG_CONFIG_HOME"}});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    return json::parse(result.out, nullptr, false);
}

// Kills the run once at least kKillAfterMoves files have left Downloads; true when it was killed.
bool run_and_kill(const std::string& home) {
    const pid_t pid = spawn_quiet(testing::program_path("velmor-organize-downloads"), environment(home));
    EXPECT_GT(pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (regular_files_in(home + "/Downloads") <= kFileCount - kKillAfterMoves) {
            const bool killed = ::kill(pid, SIGKILL) == 0;
            ::waitpid(pid, &status, 0);
            return killed && WIFSIGNALED(status);
        }
        if (::waitpid(pid, &status, WNOHANG) == pid) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return false;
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
        auto connection = database::open_database(home.path() + "/.local/share/ai.velmor.one/velmor.db");
        ASSERT_TRUE(connection);
        const auto check = database::query_one(*connection, "PRAGMA integrity_check",
                                               [](database::Statement& row) { return row.column_text(0); });
        ASSERT_TRUE(check);
        EXPECT_EQ(*check, "ok");

        // Start-up finishes the record from what the disk shows.
        const json history = invoke(home.path(), "list_cleanup_history", json::object());
        ASSERT_EQ(history.size(), 1u) << history.dump();
        EXPECT_EQ(history[0]["itemCount"], moved);
        // A plan takes the first 2000 files the folder lists; the others were never chosen.
        EXPECT_EQ(history[0]["items"].size(), kMaxListedFiles);
        const json undone = invoke(home.path(), "undo_cleanup", {{"operationId", history[0]["id"]}});
        EXPECT_EQ(undone["status"], "undone") << undone.dump().substr(0, 300);
        for (std::size_t i = 0; i < origins.size(); ++i) ASSERT_EQ(read_text(origins[i]), std::to_string(i));
    }
    // A run that ended on its own before the kill still had to keep every rule above.
    EXPECT_GE(killed_runs, kRuns / 2) << "most runs must be interrupted for this test to mean anything";
}

}  // namespace
}  // namespace velmor::organizer
