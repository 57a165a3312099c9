// The file organizer on a Downloads folder of 2,000 files of mixed kinds:
// the rule plan (listing, rules, validation), and its execution (re-validation,
// folders, moves, the record) against GNU `mv -n -t` moving the same files
// into the same folders, one call per folder. Every iteration of a moving
// benchmark gets a fresh folder; making it is not timed.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "database/migrations.hpp"
#include "organizer/execute.hpp"
#include "organizer/rules.hpp"

namespace {

using namespace velmor;

// The kinds take turns over the files: 2000 = 9 * 222 + 2, so pdf and jpg get 223 files each and
// the other kinds 222. The 222 bin files are not to be moved, which leaves 1778 files in the map
// that refill() returns.
constexpr int kFileCount = 2000;

// The mv benchmark takes its destinations from this table, while the organizer takes them from its
// own rules. The two do equal work only as long as the table agrees with the rules.
struct Kind {
    const char* extension;
    const char* folder;  // nullptr: the rules leave it
};
// pdf and docx share Documents, so eight moved kinds make seven folders and seven mv calls; the
// call for Documents carries 223 + 222 = 445 files.
constexpr std::array<Kind, 9> kKinds{{{"pdf", "Documents"}, {"jpg", "Images"}, {"mp4", "Videos"}, {"mp3", "Audio"},
                                      {"zip", "Archives"}, {"dmg", "Installers"}, {"py", "Code"}, {"docx", "Documents"},
                                      {"bin", nullptr}}};

// A home folder under /tmp with its Downloads folder, set as HOME while it lives.
class BenchHome {
public:
    // Inherited XDG variables would take precedence over HOME in code that follows the XDG base
    // directory rules, and lead outside the temporary home, so they are unset.
    BenchHome() {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable
        // array, not a pointer to a literal.
        char pattern[] = "/tmp/velmor-organizer-bench.XXXXXX";
        path_ = ::mkdtemp(pattern);
        ::setenv("HOME", path_.c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("XDG_DATA_HOME");
    }
    ~BenchHome() { std::filesystem::remove_all(path_); }
    // A copy would hold the same path, and whichever object died first would delete the folder
    // under the other.
    BenchHome(const BenchHome&) = delete;
    BenchHome& operator=(const BenchHome&) = delete;
    [[nodiscard]] std::string downloads() const { return path_ + "/Downloads"; }
    [[nodiscard]] const std::string& path() const { return path_; }

    // Fresh files, none sorted yet; gives each moved file's folder.
    std::map<std::string, std::vector<std::string>> refill() const {
        // The sorted folders of the previous iteration lie inside Downloads and go with it. Left
        // in place, they would hold files of the same names, which mv -n does not overwrite.
        std::filesystem::remove_all(downloads());
        std::filesystem::create_directories(downloads());
        std::map<std::string, std::vector<std::string>> by_folder;
        for (int i = 0; i < kFileCount; ++i) {
            const Kind& kind = kKinds[static_cast<std::size_t>(i) % kKinds.size()];
            const std::string file = fmt::format("{}/file {:04}.{}", downloads(), i, kind.extension);
            // Sizes run from 100 to 999 bytes: file 899 gets 999 and file 900 starts again at 100.
            // The temporary stream closes at the end of the statement, so the contents are written
            // out before the next file.
            std::ofstream(file) << std::string(static_cast<std::size_t>(100 + i % 900), 'x');
            if (kind.folder != nullptr) by_folder[downloads() + "/" + kind.folder].push_back(file);
        }
        return by_folder;
    }

private:
    std::string path_;
};

void BM_OrganizerRulePlan(benchmark::State& state) {
    const BenchHome home;
    // Filled once, because planning leaves the files in place and each iteration can list the same
    // 2000.
    home.refill();
    const filesystem::SafetyPolicy policy(home.path(), home.path() + "/.local/share/ai.velmor.one");
    organizer::PlanCache cache;
    for (auto _ : state) {
        auto plan = organizer::create_rule_organization_plan(policy, cache, organizer::OrganizerFolder::Downloads);
        if (!plan || plan->valid_count == 0) state.SkipWithError("no plan");
        benchmark::DoNotOptimize(plan);
    }
}
BENCHMARK(BM_OrganizerRulePlan)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OrganizerExecute(benchmark::State& state) {
    const BenchHome home;
    const std::string data_dir = home.path() + "/.local/share/ai.velmor.one";
    std::filesystem::create_directories(data_dir);
    auto connection = database::open_and_migrate(data_dir + "/velmor.db");
    if (!connection) state.SkipWithError("no database");
    database::Db db(std::move(*connection));
    const filesystem::SafetyPolicy policy(home.path(), data_dir);
    organizer::PlanCache cache;
    for (auto _ : state) {
        // The previous run has moved its files, so a new plan must be made after the refill; both
        // happen while the clock is stopped.
        state.PauseTiming();
        home.refill();
        auto plan = organizer::create_rule_organization_plan(policy, cache, organizer::OrganizerFolder::Downloads);
        std::vector<std::uint64_t> all;
        for (const auto& operation : plan->operations) all.push_back(operation.index);
        state.ResumeTiming();
        auto operation = organizer::execute_organization_plan(db, policy, cache, plan->id, all, true);
        if (!operation || operation->status != "completed") state.SkipWithError("the run did not complete");
    }
}
BENCHMARK(BM_OrganizerExecute)->Unit(benchmark::kMillisecond)->UseRealTime();

// Gives the exit status of mv, or -1 if it could not be started or was ended by a signal.
int run_mv(const std::string& folder, const std::vector<std::string>& files) {
    std::vector<std::string> arguments{"/bin/mv", "-n", "-t", folder};
    arguments.insert(arguments.end(), files.begin(), files.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of arguments, so that vector must be complete before this
    // loop and stay unchanged until the spawn; growing it could move the strings.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_GnuMvIntoTheSameFolders(benchmark::State& state) {
    const BenchHome home;
    for (auto _ : state) {
        state.PauseTiming();
        const auto by_folder = home.refill();
        state.ResumeTiming();
        for (const auto& [folder, files] : by_folder) {
            // mv -t needs an existing folder. Making it counts in the time, as the organizer's run
            // also includes making its folders.
            std::filesystem::create_directories(folder);
            if (run_mv(folder, files) != 0) state.SkipWithError("mv failed");
        }
    }
}
BENCHMARK(BM_GnuMvIntoTheSameFolders)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
