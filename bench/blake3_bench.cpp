// BLAKE3 single-thread throughput on a 1 GiB buffer in memory: each kernel
// forced in turn, then the detected one fed in the piece sizes callers use.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "support/blake3.hpp"
#include "support/blake3_impl.hpp"

namespace {

namespace detail = velmor::support::blake3_detail;
using velmor::support::Blake3Hasher;

constexpr std::size_t kInputLen = std::size_t{1} << 30U;

std::span<const std::byte> input() {
    static const std::vector<std::byte> bytes = [] {
        std::vector<std::byte> filled(kInputLen);
        for (std::size_t i = 0; i < filled.size(); ++i) {
            filled[i] = static_cast<std::byte>(i % 251);
        }
        return filled;
    }();
    return bytes;
}

void hash_in_pieces(benchmark::State& state, detail::Variant variant, std::size_t piece_len) {
    const std::span<const std::byte> bytes = input();
    if (!detail::force_variant(variant)) {
        state.SkipWithError("this CPU cannot run the kernel");
        return;
    }
    for (auto _ : state) {
        Blake3Hasher hasher;
        for (std::size_t offset = 0; offset < bytes.size(); offset += piece_len) {
            hasher.update(bytes.subspan(offset, std::min(piece_len, bytes.size() - offset)));
        }
        benchmark::DoNotOptimize(hasher.finalize());
    }
    detail::clear_forced_variant();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}

void BM_Blake3OneUpdate(benchmark::State& state, detail::Variant variant) {
    hash_in_pieces(state, variant, kInputLen);
}

// 262144 bytes is the read size of the file hasher; 4096 shows small updates.
void BM_Blake3Pieces(benchmark::State& state) {
    const detail::Variant widest = detail::supported_variants().back();
    hash_in_pieces(state, widest, static_cast<std::size_t>(state.range(0)));
}

// Whole small files hashed one after another, as the duplicate finder hashes
// most of its candidates: 1 to 64 KiB (and the partial hash's 8 + 65,536
// bytes), where the leftover chunks and the last chunk dominate.
void BM_Blake3SmallInputs(benchmark::State& state) {
    const std::size_t len = static_cast<std::size_t>(state.range(0));
    const std::span<const std::byte> bytes = input();
    std::size_t offset = 0;
    for (auto _ : state) {
        Blake3Hasher hasher;
        hasher.update(bytes.subspan(offset, len));
        benchmark::DoNotOptimize(hasher.finalize());
        offset = (offset + len) % (bytes.size() / 2);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(len));
}

}  // namespace

BENCHMARK(BM_Blake3SmallInputs)->Arg(1500)->Arg(7000)->Arg(10240)->Arg(15000)->Arg(30000)->Arg(65544);
BENCHMARK_CAPTURE(BM_Blake3OneUpdate, portable, detail::Variant::portable)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Blake3OneUpdate, sse41, detail::Variant::sse41)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Blake3OneUpdate, avx2, detail::Variant::avx2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Blake3OneUpdate, avx512, detail::Variant::avx512)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Blake3Pieces)->Arg(4096)->Arg(262144)->Unit(benchmark::kMillisecond)->UseRealTime();
