// The keep recommendation of a duplicate scan's groups: 4,800 groups of three
// copies spread over 400 folders of a home, judged for safety with one lookup
// cache shared by the threads that finish groups, as the duplicate finder
// does. The cache is filled by a first pass before timing: a scan asks about
// the same folders over and over.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "duplicates/keep.hpp"

namespace {

using namespace velmor;

constexpr int kFolders = 400;
constexpr int kGroups = 4800;
constexpr int kCopies = 3;

struct Fixture {
    Fixture() {
        char pattern[] = "/tmp/velmor-keep-bench.XXXXXX";
        home = ::mkdtemp(pattern);
        for (int folder = 0; folder < kFolders; ++folder) {
            std::filesystem::create_directories(fmt::format("{}/area{:02}/set{:02}", home, folder / 20, folder % 20));
        }
        policy = std::make_unique<filesystem::SafetyPolicy>(home, home + "/.local/share/velmor");
        for (int group = 0; group < kGroups; ++group) {
            std::vector<filesystem::FileRecord> members;
            for (int copy = 0; copy < kCopies; ++copy) {
                const int folder = (group * 7 + copy * 131) % kFolders;
                filesystem::FileRecord member;
                member.path = fmt::format("{}/area{:02}/set{:02}/photo-{}{}.jpg", home, folder / 20, folder % 20,
                                          group, copy == 0 ? "" : fmt::format(" copy {}", copy));
                member.name = std::filesystem::path(member.path).filename().string();
                member.extension = "jpg";
                member.size_bytes = 4096;
                member.modified = 1'700'000'000 + copy;
                members.push_back(std::move(member));
            }
            groups.push_back(std::move(members));
        }
        for (const auto& members : groups) finish(members);
    }
    ~Fixture() { std::filesystem::remove_all(home); }
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;

    duplicates::DuplicateGroup finish(const std::vector<filesystem::FileRecord>& members) {
        return duplicates::recommend_copy_to_keep(*policy, duplicates::DuplicateKind::Exact, "hash", members, true,
                                                  &lookups);
    }

    std::string home;
    std::unique_ptr<filesystem::SafetyPolicy> policy;
    filesystem::SafetyLookupCache lookups;
    std::vector<std::vector<filesystem::FileRecord>> groups;
};

Fixture& fixture() {
    static Fixture shared;
    return shared;
}

// Each thread finishes its share of the groups; items are files judged.
void BM_KeepRecommendation(benchmark::State& state) {
    Fixture& shared = fixture();
    const auto threads = static_cast<std::size_t>(state.threads());
    const auto index = static_cast<std::size_t>(state.thread_index());
    for (auto _ : state) {
        for (std::size_t group = index; group < shared.groups.size(); group += threads) {
            benchmark::DoNotOptimize(shared.finish(shared.groups[group]));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kGroups * kCopies) /
                            static_cast<std::int64_t>(threads));
}
BENCHMARK(BM_KeepRecommendation)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
