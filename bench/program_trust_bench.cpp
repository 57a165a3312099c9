// Program trust from the package system over the package-owned programs of
// /usr/bin: the batch check (one dpkg-query search, one MD5 per file, one
// apt-cache policy) against dpkg --verify of the same packages, which hashes
// every file of every package. No target: the figures go in bench/README.md.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "security/program_trust.hpp"
#include "support/process_runner.hpp"

namespace {

using velmor::security::PackageOwnership;
using velmor::security::ProgramTrust;

struct OwnedPrograms {
    std::vector<std::string> paths;
    std::vector<std::string> packages;
};

const OwnedPrograms& owned_programs() {
    static const OwnedPrograms programs = [] {
        std::vector<std::string> candidates;
        for (const auto& entry : std::filesystem::directory_iterator("/usr/bin")) {
            std::error_code error;
            if (entry.is_regular_file(error)) candidates.push_back(entry.path().string());
        }
        std::sort(candidates.begin(), candidates.end());
        ProgramTrust trust(velmor::support::new_process_runner());
        const auto owners = trust.find_owners(candidates);
        OwnedPrograms owned;
        std::set<std::string> packages;
        for (std::size_t index = 0; index < owners.size(); ++index) {
            if (owners[index].kind != PackageOwnership::Kind::Owned || owners[index].packages.empty()) continue;
            owned.paths.push_back(candidates[index]);
            packages.insert(owners[index].packages.front());
        }
        owned.packages.assign(packages.begin(), packages.end());
        return owned;
    }();
    return programs;
}

void BM_ProgramTrustBatch(benchmark::State& state) {
    const OwnedPrograms& programs = owned_programs();
    std::size_t valid = 0;
    for (auto _ : state) {
        // A fresh object each time, so the archive list is read again as a new scan would.
        ProgramTrust trust(velmor::support::new_process_runner());
        const auto checks = trust.verify_code_signatures(programs.paths);
        valid = static_cast<std::size_t>(std::count_if(checks.begin(), checks.end(), [](const auto& check) {
            return check.status == velmor::security::SignatureStatus::Valid;
        }));
        benchmark::DoNotOptimize(checks.data());
    }
    state.counters["paths"] = static_cast<double>(programs.paths.size());
    state.counters["packages"] = static_cast<double>(programs.packages.size());
    state.counters["valid"] = static_cast<double>(valid);
}
BENCHMARK(BM_ProgramTrustBatch)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();

// The same answers one path at a time, for the first 16 paths: what the batch saves.
void BM_ProgramTrustOneAtATime(benchmark::State& state) {
    const OwnedPrograms& programs = owned_programs();
    const std::size_t count = std::min<std::size_t>(16, programs.paths.size());
    for (auto _ : state) {
        ProgramTrust trust(velmor::support::new_process_runner());
        for (std::size_t index = 0; index < count; ++index) {
            benchmark::DoNotOptimize(trust.verify_code_signature(programs.paths[index]));
        }
    }
    state.counters["paths"] = static_cast<double>(count);
}
BENCHMARK(BM_ProgramTrustOneAtATime)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();

void BM_DpkgVerifyOfTheirPackages(benchmark::State& state) {
    const OwnedPrograms& programs = owned_programs();
    velmor::support::ProcessRequest request;
    request.argv = {"/usr/bin/dpkg", "--verify", "--"};
    request.argv.insert(request.argv.end(), programs.packages.begin(), programs.packages.end());
    request.environment = {"LC_ALL=C", "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    request.timeout = std::chrono::minutes(10);
    request.output_cap = 64 << 20;
    const auto runner = velmor::support::new_process_runner();
    for (auto _ : state) {
        const auto outcome = runner->run(request);
        if (!outcome || !outcome->exit_code) state.SkipWithError("dpkg --verify did not run");
    }
    state.counters["packages"] = static_cast<double>(programs.packages.size());
}
BENCHMARK(BM_DpkgVerifyOfTheirPackages)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();

}  // namespace
