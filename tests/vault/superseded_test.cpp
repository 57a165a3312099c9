// The review of the versions a sync pull superseded: which are undone, which
// become conflict copies, and which are purged once their month is up.
#include <chrono>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "cloud/sync_db.hpp"
#include "database/connection.hpp"
#include "support/test_state.hpp"
#include "support/time.hpp"
#include "vault/items.hpp"
#include "vault/state.hpp"
#include "vault/superseded.hpp"
#include "vault_test_support.hpp"

namespace velmor::vault {
namespace {

// Reviews two stored copies on either side of the thirty-day limit and checks that the older one
// is purged, then that a locked vault refuses the review. Dates are made by counting whole days
// back from the system clock, so 31 and 29 leave a day's margin each way and the run's own
// duration can't tip the result.
std::string days_ago(int days) {
    const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    return support::format_rfc3339(now - std::chrono::hours(24 * days));
}

TEST(SupersededReview, PurgesOnlyCopiesVerifiedMoreThanThirtyDaysAgo) {
    testing::TestApp app;
    // Installing a key directly unlocks the vault without a password or a derivation.
    install_vault_key(*app.state->vault, std::vector<std::uint8_t>(kVaultKeyBytes, 0x5A));
    database::Db& db = *app.state->db;
    {
        const std::lock_guard lock(db.mutex);
        for (const auto& [item_id, verified_at] :
             {std::pair<std::string, std::optional<std::string>>{"old", days_ago(31)}, {"recent", days_ago(29)}}) {
            // The second parameter fills both superseded_at and verified_at, so the two dates
            // agree within a row.
            ASSERT_TRUE(db.connection.run(
                "INSERT INTO vault_superseded_items(item_id, nonce, encrypted_payload, seq, created_at, updated_at, "
                "reason, superseded_at, verified_at) VALUES (?1, zeroblob(12), zeroblob(16), 1, 't', 't', 'replaced', "
                "?2, ?2)",
                item_id, verified_at));
        }
    }
    const auto review = review_superseded_items(*app.state->vault, db);
    ASSERT_TRUE(review) << review.error().message;
    EXPECT_EQ(review->purged, 1u);
    EXPECT_EQ(testing::sql_rows(db, "SELECT item_id FROM vault_superseded_items"), "recent;");

    // The same call has just succeeded, so the lock is what makes it fail now.
    lock_vault(*app.state->vault);
    const auto locked = review_superseded_items(*app.state->vault, db);
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().kind, error::ErrorKind::VaultLocked);
}

}  // namespace
}  // namespace velmor::vault
