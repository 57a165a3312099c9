// One key derivation at the defaults for new vaults (128 MiB, 3 passes, 4
// lanes): what creation and unlock pay, and what a master-password change pays twice.
#include <string_view>

#include <benchmark/benchmark.h>

#include "vault/keys.hpp"

namespace {

void BM_DeriveKeyEncryptionKeyAtDefaults(benchmark::State& state) {
    constexpr std::string_view kPassword = "correct horse battery staple";
    constexpr std::string_view kSalt = "velmor-bench-slt";  // 16 bytes, like a vault's salt
    const velmor::vault::KdfParams defaults;
    for (auto _ : state) {
        auto key = velmor::vault::derive_key_encryption_key(
            {reinterpret_cast<const std::uint8_t*>(kPassword.data()), kPassword.size()},
            {reinterpret_cast<const std::uint8_t*>(kSalt.data()), kSalt.size()}, defaults);
        if (!key) state.SkipWithError("derivation failed");
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(BM_DeriveKeyEncryptionKeyAtDefaults)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
