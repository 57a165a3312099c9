// The back-end half of the bridge round trip for a stored job result of
// about 4 MB (a duplicate scan's groups): building the reply envelope the
// shell sends, and the JSON check of that envelope that the shell no longer
// runs on the GTK main loop. bench/shell/bridge.sh times the whole round trip.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "jobs/table.hpp"
#include "shell/bridge_protocol.hpp"

namespace {

// 6000 groups shaped as the duplicate finder writes them: about 4 MB.
const std::string& stored_result() {
    static const std::string text = [] {
        nlohmann::json groups = nlohmann::json::array();
        for (int group = 0; group < 6000; ++group) {
            nlohmann::json files = nlohmann::json::array();
            for (int copy = 0; copy < 2; ++copy) {
                files.push_back({{"modifiedAt", 1797433232},
                                 {"path", "/home/user/Duplicate fixture/folder-" + std::to_string(group / 100) +
                                              "/file-" + std::to_string(group) + "-copy-" + std::to_string(copy) +
                                              ".bin"},
                                 {"recommendedKeep", copy == 1},
                                 {"safety", "review"},
                                 {"sizeBytes", 1500}});
            }
            groups.push_back({{"fileKind", "other"},
                              {"files", files},
                              {"hash", std::string(64, 'a')},
                              {"id", std::to_string(1000000000000000 + group)},
                              {"kind", "exact"},
                              {"reclaimableBytes", 1500},
                              {"recommendationReason", "Recommended to keep because its name is not a copy name."},
                              {"recommendedOriginal", files[1]["path"]},
                              {"sizeBytes", 1500},
                              {"verified", true}});
        }
        return velmor::jobs::serialize_job_result(groups);
    }();
    return text;
}

void BM_ReplyEnvelope(benchmark::State& state) {
    const std::string& text = stored_result();
    for (auto _ : state) {
        std::string envelope = velmor::shell::reply_envelope(true, text);
        benchmark::DoNotOptimize(envelope);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
    state.counters["resultBytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ReplyEnvelope)->Unit(benchmark::kMillisecond);

// What each reply used to cost the main loop before it reached the page.
void BM_EnvelopeJsonCheck(benchmark::State& state) {
    const std::string envelope = velmor::shell::reply_envelope(true, stored_result());
    for (auto _ : state) {
        benchmark::DoNotOptimize(nlohmann::json::accept(envelope));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(envelope.size()));
}
BENCHMARK(BM_EnvelopeJsonCheck)->Unit(benchmark::kMillisecond);

}  // namespace
