// The work of vault_list_items over 10,000 items once their rows are read:
// decrypt and parse each, make its summary, sort, write the reply. Peak
// resident memory of the whole program is reported beside the time.
#include <sys/resource.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "vault/item_views.hpp"
#include "vault/items.hpp"
#include "vault/keys.hpp"
#include "vault/secret_bytes.hpp"

namespace {

using namespace velmor::vault;

// The id stays readable beside the sealed text because decryption needs it: it is part of the
// associated data the text was sealed with.
struct StoredItem {
    std::string id;
    Sealed sealed;
};

// Items of every kind with realistic field sizes, sealed as the store does (seq 1).
std::vector<StoredItem> sealed_items(std::span<const std::uint8_t> key, int count) {
    std::vector<StoredItem> stored;
    for (int i = 0; i < count; ++i) {
        Item item;
        item.id = "00000000-0000-4000-8000-" + std::to_string(100000000000 + i);
        item.kind = static_cast<ItemKind>(i % 5);
        // 7919 shares no factor with 10,000, so each number below the count appears once but out
        // of order: item 1 gets 7919, item 2 gets 15838 % 10000 = 5838. This gives the sort real
        // work, with mixed case and accented letters besides.
        item.title = (i % 3 == 0 ? "Zeta account " : "alpha \u00e9l\u00e8ve ") + std::to_string(i * 7919 % count);
        item.favorite = i % 17 == 0;
        item.tags = {"work", "shared"};
        item.created_at = item.updated_at = "2026-12-16T12:00:00+00:00";
        item.username = "user" + std::to_string(i) + "@example.com";
        item.password = SecretBytes::copy_of(std::string_view("correct-horse-battery-staple-42"));
        item.urls = {"https://accounts.example.com/login"};
        item.card_number = SecretBytes::copy_of(std::string_view("4111 1111 1111 1234"));
        item.notes = SecretBytes::copy_of(std::string(200, 'n'));
        const SecretBytes text = write_item_json(item);
        // The id and the sequence number 1 are authenticated with the text. The decryption in the
        // benchmark must pass the same two values, or AES-GCM rejects the item.
        auto sealed = aes_gcm_seal(key, text.bytes(), vault_item_aad(item.id, 1));
        stored.push_back({item.id, std::move(*sealed)});
    }
    return stored;
}

void BM_ListItemsOf10000(benchmark::State& state) {
    // Key and sealed items are made before the loop, so sealing is not timed.
    const std::vector<std::uint8_t> key(32, 0x42);
    const std::vector<StoredItem> stored = sealed_items(key, 10'000);
    for (auto _ : state) {
        std::vector<ItemSummary> summaries;
        summaries.reserve(stored.size());
        {
            // This vector lives only in the inner block: the decrypted items are destroyed before
            // the sort and the reply, so they do not add to the memory the reply takes. The
            // summaries outlive them.
            std::vector<Item> items;
            items.reserve(stored.size());
            for (const StoredItem& row : stored) {
                auto item = decrypt_vault_item(key, row.id, 1, row.sealed.nonce, row.sealed.ciphertext);
                if (!item) state.SkipWithError("an item did not decrypt");
                items.push_back(std::move(*item));
            }
            for (const Item& item : items) summaries.push_back(make_item_summary(item));
        }
        sort_item_summaries(summaries);
        nlohmann::ordered_json reply = nlohmann::ordered_json::array();
        for (const ItemSummary& summary : summaries) reply.push_back(item_summary_json(summary));
        benchmark::DoNotOptimize(reply.dump());
    }
    rusage usage{};
    // Linux gives ru_maxrss in KiB, so dividing by 1024 makes MiB. It is a high-water mark for the
    // process and never falls, so the sealing before the loop counts too.
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_ListItemsOf10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
