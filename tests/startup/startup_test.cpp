/*
 * Runs the application's start against temporary homes: the private data folder and database, the
 * folders chosen by the XDG variables, and the ways a start can fail. Some tests call
 * init_app_state or main_entry in this process; others run velmor-one or velmor-invoke as a child
 * and judge its exit status, output and log. log_lines reads the log files back and errors_named
 * picks errors out of them. Several tests give folders to another user or switch uid, so they need
 * to run as root.
 */
#include <filesystem>
#include <fstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cloud/token_store.hpp"
#include "database/connection.hpp"
#include "filesystem/safety.hpp"
#include "lib/run.hpp"
#include "logging/log.hpp"
#include "settings/settings.hpp"
#include "lib/init_app_state.hpp"
#include "state/app_state.hpp"
#include "support/json_reader.hpp"
#include "support/paths.hpp"
#include "support/process.hpp"
#include "support/temp_home.hpp"

namespace velmor {
namespace {

namespace fs = std::filesystem;
using testing::run_process;

// Serves as both uid and gid. The permission cases need an ordinary user, because root passes the
// mode checks they rely on.
constexpr unsigned kNobody = 65534;

mode_t mode_of(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    // Drops the file type and keeps the permission bits along with setuid, setgid and sticky, so a
    // regular file of mode 0600 compares equal to 0600.
    return info.st_mode & 07777;
}

// Every JSON line of every log file under the home. Each must read as strict
// JSON: a key given twice in a line fails the test (a lenient reader would
// keep one of the two and hide it).
std::vector<nlohmann::json> log_lines(const std::string& home) {
    std::vector<nlohmann::json> lines;
    const fs::path dir = fs::path(home) / ".local/state/ai.velmor.one/logs";
    std::error_code ignored;
    // With the error code, a missing log folder gives an empty range instead of an exception, and
    // the caller's own checks then report the missing lines.
    for (const auto& entry : fs::directory_iterator(dir, ignored)) {
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) {
            auto parsed = support::parse_strict(line);
            if (!parsed) {
                // Marks the test as failed but reads on, so one run shows all bad lines and the
                // caller still gets the good ones.
                ADD_FAILURE() << parsed.error() << " in the log line " << line;
                continue;
            }
            lines.push_back(std::move(*parsed));
        }
    }
    return lines;
}

// The lines are const, and operator[] on const JSON requires the key to exist: each line needs a
// level, and each ERROR line also a message under fields.
std::vector<nlohmann::json> errors_named(const std::vector<nlohmann::json>& lines, const std::string& message) {
    std::vector<nlohmann::json> found;
    for (const auto& line : lines) {
        if (line["level"] == "ERROR" && line["fields"]["message"] == message) found.push_back(line);
    }
    return found;
}

TEST(Startup, FirstLaunchCreatesPrivateFolderAndDatabaseWithDefaults) {
    testing::TempHome home;
    const std::string data_dir = home.path() + "/.local/share/ai.velmor.one";
    // Ends the test before init_app_state creates anything if the data folder does not lie under
    // the temporary home.
    ASSERT_EQ(support::app_data_dir(), data_dir);
    auto built = lib::init_app_state(nullptr);
    ASSERT_TRUE(built) << error::format_app_error(built.error());
    EXPECT_EQ(mode_of(data_dir), 0700u);
    EXPECT_EQ(mode_of(data_dir + "/velmor.db"), 0600u);
    EXPECT_EQ(settings::snapshot(**built), settings::default_settings());
    EXPECT_EQ((*built)->quarantine_dir, data_dir + "/Quarantine");
    // The state already knows the quarantine path, but a first launch does not create the folder.
    EXPECT_FALSE(fs::exists(data_dir + "/Quarantine"));
    std::lock_guard lock((*built)->db->mutex);
    // No stored row means that the default settings seen above were not written to the database at
    // launch.
    auto rows = database::query_one(
        (*built)->db->connection, "SELECT COUNT(*) FROM settings",
        [](database::Statement& s) { return s.column_int64(0); });
    ASSERT_TRUE(rows);
    EXPECT_EQ(*rows, 0);
}

TEST(Startup, NarrowsAnExistingWideDataFolderAndKeepsAnUnreadableSettingsRow) {
    testing::TempHome home;
    const std::string data_dir = support::app_data_dir();
    fs::create_directories(data_dir);
    ::chmod(data_dir.c_str(), 0777);
    {
        // The block ends the first state before the second start opens the same database. The lock
        // is declared after the state and is therefore released before it, while its mutex still
        // exists.
        auto first = lib::init_app_state(nullptr);
        ASSERT_TRUE(first);
        std::lock_guard lock((*first)->db->mutex);
        ASSERT_TRUE((*first)->db->connection.execute(
            "INSERT INTO settings(key, value_json, updated_at) VALUES ('app', 'not json', 't')"));
    }
    ::chmod(data_dir.c_str(), 0755);
    // The folder was widened to 0755 again after the first start, so the 0700 checked below is the
    // work of this second one.
    auto second = lib::init_app_state(nullptr);
    ASSERT_TRUE(second);
    EXPECT_EQ(mode_of(data_dir), 0700u);
    EXPECT_EQ(settings::snapshot(**second), settings::default_settings());
    std::lock_guard lock((*second)->db->mutex);
    auto stored = database::query_one((*second)->db->connection, "SELECT value_json FROM settings WHERE key = 'app'",
                                      [](database::Statement& s) { return s.column_text(0); });
    ASSERT_TRUE(stored);
    // Falling back to the defaults must not overwrite the row that could not be read.
    EXPECT_EQ(*stored, "not json");
}

TEST(Startup, WithoutHomeOrPasswordEntryTheDataFolderIsUnderRoot) {
    // uid 54321 has no password-database entry here; the check runs in a child.
    const pid_t pid = ::fork();
    // Dropping all three ids cannot be undone, so only the child does it. It leaves through _exit,
    // which skips the exit handlers and buffered output inherited from the test program. Status 3
    // means that the switch of user failed, 1 that a path was wrong.
    if (pid == 0) {
        ::unsetenv("HOME");
        // The group goes first: once the uid is no longer root's, the process may not change its
        // gid this way.
        if (::setresgid(54321, 54321, 54321) != 0 || ::setresuid(54321, 54321, 54321) != 0) ::_exit(3);
        const bool ok = support::home_dir_or_root() == "/" &&
                        support::app_data_dir() == "/.local/share/ai.velmor.one" &&
                        support::database_path() == "/.local/share/ai.velmor.one/velmor.db";
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal has no exit status to compare.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

struct FailureCase {
    const char* name;
    // Prepares the home; gives the environment entries the program starts with beyond HOME.
    std::vector<std::string> (*prepare)(const std::string& home);
    // Empty runs the program as the user of the tests.
    std::optional<unsigned> uid;
    // Only the part after "velmor one could not start: "; the log carries the kind below instead
    // of this sentence.
    const char* stderr_text;
    const char* kind;
};

// Hands over just the two innermost folders; the ones above keep their owner and only have to be
// passable. The failing program must be able to write its log, since the test looks there for the
// error.
void give_nobody_the_log_folder(const std::string& home) {
    fs::create_directories(home + "/.local/state/ai.velmor.one/logs");
    for (const char* folder : {"/.local/state/ai.velmor.one/logs", "/.local/state/ai.velmor.one"}) {
        ::chown((home + folder).c_str(), kNobody, kNobody);
    }
}

class StartupFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(StartupFailure, LogsOneErrorPrintsTheReasonAndExitsOne) {
    const FailureCase& c = GetParam();
    // The home is opened to 0755 right away, because a program running as nobody has to pass
    // through it to reach its folders.
    testing::TempHome home;
    ::chmod(home.path().c_str(), 0755);
    std::vector<std::string> environment = c.prepare(home.path());
    environment.push_back("HOME=" + home.path());
    const auto result =
        run_process({testing::program_path("velmor-one")}, {.env_set = environment, .env_unset = {}, .uid = c.uid});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, std::string("velmor one could not start: ") + c.stderr_text + "\n");
    EXPECT_EQ(result.out, "");
    const auto lines = log_lines(home.path());
    const auto failures = errors_named(lines, "failed to initialize velmor one");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0]["fields"]["error"], c.kind);
    EXPECT_EQ(failures[0]["target"], "velmor_one_lib");
    // The starting line belongs to a start that got its state, so it must be absent after a failed
    // one.
    for (const auto& line : lines) EXPECT_NE(line["fields"]["message"], "velmor one starting");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartupFailure,
    ::testing::Values(
        FailureCase{"unwritable_data_home",
                    [](const std::string& home) {
                        // The folder belongs to root; the program runs as nobody, whose logs can be written.
                        fs::create_directories(home + "/.local/share");
                        give_nobody_the_log_folder(home);
                        return std::vector<std::string>{};
                    },
                    kNobody, "Velmor doesn't have permission to access this location.", "PermissionDenied"},
        FailureCase{"xdg_data_home_of_the_user_that_cannot_be_written",
                    [](const std::string& home) {
                        // The default folder could be written: only the variable makes this start fail.
                        fs::create_directories(home + "/.local/share");
                        ::chown((home + "/.local/share").c_str(), kNobody, kNobody);
                        // Given to nobody, the user the program runs as, so the variable is not
                        // ignored as "a folder of another user". Mode 0500 then lets that user
                        // enter the folder but create nothing in it.
                        const std::string data_home = home + "/read-only-data";
                        fs::create_directories(data_home);
                        ::chown(data_home.c_str(), kNobody, kNobody);
                        ::chmod(data_home.c_str(), 0500);
                        give_nobody_the_log_folder(home);
                        return std::vector<std::string>{"XDG_DATA_HOME=" + data_home};
                    },
                    kNobody, "Velmor doesn't have permission to access this location.", "PermissionDenied"},
        FailureCase{"not_a_database",
                    [](const std::string& home) {
                        // The file can be opened but its 4096 bytes of 'x' are no database, so the
                        // start fails on the content and not on permissions.
                        testing::write_file(home + "/.local/share/ai.velmor.one/velmor.db", std::string(4096, 'x'));
                        return std::vector<std::string>{};
                    },
                    std::nullopt, "A storage error occurred.", "Database"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Startup, TheApplicationFoldersFollowTheXdgVariables) {
    testing::TempHome home;
    const std::string elsewhere = home.path() + "/elsewhere";
    // Only the base folders are made here; the ai.velmor.one folder inside them is left to the
    // program.
    for (const char* folder : {"/data", "/state", "/cache"}) fs::create_directories(elsewhere + folder);
    // The trailing slash must not be doubled: "/data/" still gives "/data/ai.velmor.one" below.
    const testing::ScopedEnv data("XDG_DATA_HOME", elsewhere + "/data/");
    const testing::ScopedEnv state("XDG_STATE_HOME", elsewhere + "/state");
    const testing::ScopedEnv cache("XDG_CACHE_HOME", elsewhere + "/cache");
    EXPECT_EQ(support::app_data_dir(), elsewhere + "/data/ai.velmor.one");
    EXPECT_EQ(support::database_path(), elsewhere + "/data/ai.velmor.one/velmor.db");
    EXPECT_EQ(support::app_log_dir(), elsewhere + "/state/ai.velmor.one/logs");
    EXPECT_EQ(support::app_cache_dir(), elsewhere + "/cache/ai.velmor.one");
    auto built = lib::init_app_state(nullptr);
    ASSERT_TRUE(built) << error::format_app_error(built.error());
    EXPECT_EQ(mode_of(elsewhere + "/data/ai.velmor.one"), 0700u);
    EXPECT_EQ(mode_of(elsewhere + "/data/ai.velmor.one/velmor.db"), 0600u);
    // The path-safety policy guards the data folder where it now lies.
    const filesystem::PathSafety verdict = filesystem::classify_path_safety(
        *(*built)->safety, elsewhere + "/data/ai.velmor.one/velmor.db", filesystem::SafetyPurpose::Cleanup);
    EXPECT_EQ(verdict.level, filesystem::SafetyLevel::Blocked);
    // With the three variables set, nothing may also appear in the default places under the home.
    EXPECT_FALSE(fs::exists(home.path() + "/Library"));
    EXPECT_FALSE(fs::exists(home.path() + "/.local"));
}

TEST(Startup, UnusableXdgValuesAreLoggedOnceAndTheDefaultsUsed) {
    testing::TempHome home;
    // Handed to nobody below, so that it is another user's folder to the program, which runs as
    // the user of the tests.
    const std::string others = home.path() + "/others";
    fs::create_directories(others);
    ::chown(others.c_str(), kNobody, kNobody);
    testing::write_file(home.path() + "/a-file", "x");
    // Four variables, each unusable for a different reason. The program runs as a child, so they
    // do not touch this process's environment.
    const auto result = run_process({testing::program_path("velmor-invoke"), "get_app_info"},
                                    {.env_set = {"HOME=" + home.path(), "XDG_CACHE_HOME=relative/cache",
                                                 "XDG_CONFIG_HOME=" + others, "XDG_DATA_HOME=" + home.path() + "/a-file",
                                                 "XDG_STATE_HOME=" + home.path() + "/"}});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const auto info = nlohmann::json::parse(result.out);
    EXPECT_EQ(info["dataDir"], home.path() + "/.local/share/ai.velmor.one");
    EXPECT_EQ(info["logDir"], home.path() + "/.local/state/ai.velmor.one/logs");
    // Collected in log order, so the comparison below also fails on a variable reported twice or
    // in another order.
    std::vector<std::pair<std::string, std::string>> ignored;
    for (const auto& line : log_lines(home.path())) {
        if (line["fields"]["message"] != "ignored XDG base directory variable") continue;
        EXPECT_EQ(line["level"], "WARN");
        ignored.emplace_back(line["fields"]["variable"], line["fields"]["reason"]);
    }
    EXPECT_EQ(ignored, (std::vector<std::pair<std::string, std::string>>{
                           {"XDG_CACHE_HOME", "not an absolute path"},
                           {"XDG_CONFIG_HOME", "a folder of another user"},
                           {"XDG_DATA_HOME", "not a folder"},
                           {"XDG_STATE_HOME", "the home folder or a folder above it"}}));
}

// Without a display the shell cannot be built: a fatal stop, logged once with
// its reason under its own key, printed on stderr, status 101.
TEST(Startup, FatalStopLogsItsReasonOnceAndExits101) {
    testing::TempHome home;
    // XDG_RUNTIME_DIR goes as well, because a Wayland client looks there for a default socket even
    // when WAYLAND_DISPLAY is unset.
    const auto result = run_process({testing::program_path("velmor-one")},
                                    {.env_set = {"HOME=" + home.path()},
                                     .env_unset = {"DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"}});
    // Differs from the status 1 of a start that fails while its state is being built.
    EXPECT_EQ(result.exit_status, 101);
    EXPECT_EQ(result.err, "error while building velmor one: cannot open the display\n");
    const auto lines = log_lines(home.path());
    const auto fatal = errors_named(lines, "fatal");
    ASSERT_EQ(fatal.size(), 1u);
    EXPECT_EQ(fatal[0]["fields"]["error"], "error while building velmor one: cannot open the display");
    EXPECT_EQ(fatal[0]["target"], "velmor_one_lib::shell");
}

TEST(Startup, RunLogsStartingWithTheVersionThenHandsTheStateToTheShell) {
    testing::TempHome home;
    bool got_state = false;
    int dumpable = -1;
    // A writable array, since argv holds non-const pointers; the list ends with a null pointer as
    // it does for a real main.
    char name[] = "velmor-one";
    char* argv[] = {name, nullptr};
    // The process has to be dumpable beforehand, or the 0 read in the callback would not show that
    // main_entry switched it off.
    ASSERT_EQ(::prctl(PR_GET_DUMPABLE), 1);
    // The callback takes the place of the shell. It reads the dumpable flag at the moment of the
    // hand-over, and its 7 must come back as the status of main_entry.
    const int status = lib::main_entry(1, argv, [&](std::shared_ptr<state::AppState> state, int, char**) {
        got_state = state != nullptr;
        dumpable = ::prctl(PR_GET_DUMPABLE);
        return 7;
    });
    (void)::prctl(PR_SET_DUMPABLE, 1);  // the rest of the test binary runs as before
    EXPECT_EQ(status, 7);
    EXPECT_TRUE(got_state);
    EXPECT_EQ(dumpable, 0) << "secrets could end up in a core file";

    // The log was written by this process, which is still running, so it is flushed before the
    // files are read.
    logging::flush();
    const auto lines = log_lines(home.path());
    const auto starting = std::find_if(lines.begin(), lines.end(), [](const nlohmann::json& line) {
        return line["fields"]["message"] == "velmor one starting";
    });
    ASSERT_NE(starting, lines.end());
    EXPECT_EQ((*starting)["level"], "INFO");
    EXPECT_EQ((*starting)["target"], "velmor_one_lib");
    EXPECT_EQ((*starting)["fields"]["version"], "1.2.0");
}

}  // namespace
}  // namespace velmor
