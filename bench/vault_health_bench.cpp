// The analysis of vault_password_health over 10,000 logins once they are
// decrypted: reuse digests, zxcvbn with the user inputs, ages, domains, the
// sort. The whole of it runs with the vault key's mutex held, so its time is
// how long every other vault command waits. Peak resident memory is reported.
#include <sys/resource.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "vault/health.hpp"
#include "vault/items.hpp"
#include "vault/state.hpp"
#include "vault/strength.hpp"

namespace {

using namespace velmor::vault;

// A third unique random-looking passwords, a third shared among groups of
// five, a third dictionary words with digits; every login has a user name
// and a web address.
std::vector<Item> logins(int count) {
    const char* const words[] = {"password", "sunshine", "dragon", "football", "monkey", "letmein"};
    std::vector<Item> items;
    items.reserve(count);
    for (int i = 0; i < count; ++i) {
        Item item;
        item.id = "00000000-0000-4000-8000-" + std::to_string(100000000000 + i);
        item.kind = ItemKind::Login;
        item.title = "Account " + std::to_string(i);
        item.created_at = item.password_updated_at = "2025-06-01T12:00:00+00:00";
        item.username = "user" + std::to_string(i) + "@example.com";
        item.urls = {"https://www.site" + std::to_string(i % 900) + ".example.com/login"};
        std::string password;
        switch (i % 3) {
            case 0: password = "Xq7#vL2!p" + std::to_string(i * 7919) + "rT$k"; break;
            case 1: password = "shared-Secret-" + std::to_string(i / 15); break;
            default: password = std::string(words[i % 6]) + std::to_string(i % 100); break;
        }
        item.password = SecretBytes::copy_of(password);
        items.push_back(std::move(item));
    }
    return items;
}

void BM_PasswordHealthOf10000(benchmark::State& state) {
    const std::vector<Item> items = logins(10'000);
    VaultState vault;
    const std::vector<std::uint8_t> key(32, 0x42);
    install_vault_key(vault, key);
    for (auto _ : state) {
        auto report = rate_password_health(vault, items, zxcvbn_estimator());
        if (!report) state.SkipWithError("the analysis failed");
        benchmark::DoNotOptimize(report);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_PasswordHealthOf10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
