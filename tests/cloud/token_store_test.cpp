/*
 * Checks how the refresh token store maps its three operations, get, set and remove, onto one item
 * of the secret store. The fixture puts the store on top of a fake that tests can fill directly or
 * tell to fail, and captures the log lines written meanwhile. Tests therefore compare three views:
 * what the token store answers, what the fake holds and what was logged. Read failures come back
 * as no token, while failed writes and deletes come back as errors and leave the old item in
 * place.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/token_store.hpp"
#include "fakes/fake_secret_store.hpp"
#include "logging/log.hpp"

namespace velmor::cloud {
namespace {

using error::ErrorKind;

class KeychainRefreshTokenStoreTest : public ::testing::Test {
protected:
    // Looks past the store under test, straight into the fake, so a wrong service or account name
    // shows up as a missing item.
    [[nodiscard]] std::optional<std::string> stored_item() const {
        return secrets_->item("ai.velmor.one.cloud", "refresh-token");
    }

    // Declared before store_, which is initialised from it; both share the one fake.
    std::shared_ptr<testing::FakeSecretStore> secrets_ = std::make_shared<testing::FakeSecretStore>();
    KeychainRefreshTokenStore store_{secrets_};
    std::vector<std::string> log_lines_;
    // Must stay below log_lines_: members are destroyed in reverse order, so the capture ends
    // before the vector its callback appends to.
    logging::ScopedCapture capture_{[this](std::string_view line) { log_lines_.emplace_back(line); }};
};

TEST_F(KeychainRefreshTokenStoreTest, KeepsOneTokenInTheCloudItemAcrossSetReplaceAndDelete) {
    EXPECT_EQ(store_.get(), std::nullopt);

    ASSERT_TRUE(store_.set("rt-first"));
    EXPECT_EQ(stored_item(), "rt-first");
    EXPECT_EQ(store_.get(), "rt-first");

    ASSERT_TRUE(store_.set("rt-rotated"));
    EXPECT_EQ(store_.get(), "rt-rotated");
    // Still one item after the second set, so a rotated token replaces the old one and leaves no
    // copy.
    EXPECT_EQ(secrets_->item_count(), 1u);

    ASSERT_TRUE(store_.remove());
    EXPECT_EQ(store_.get(), std::nullopt);
    EXPECT_EQ(secrets_->item_count(), 0u);
    // A second delete finds nothing, which is what was asked.
    EXPECT_TRUE(store_.remove());
    EXPECT_TRUE(log_lines_.empty());
}

// get() has no way to report an error, so a failed read and unusable bytes both look like an
// absent token.
TEST_F(KeychainRefreshTokenStoreTest, AnUnreadableItemCountsAsNoToken) {
    struct Case {
        const char* name;
        std::optional<std::string> item;
        std::optional<error::AppError> read_failure;
    };
    // The first case holds a good token, so only the read failure can explain the nullopt. The
    // second reads without failure, but 0xFF and 0xFE can't occur in UTF-8.
    const std::vector<Case> cases{
        {"store unreachable", std::string("rt-valid"),
         error::make_error(ErrorKind::Internal, "no Secret Service is reachable")},
        {"bytes not UTF-8", std::string("rt-\xff\xfe"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        secrets_->put_item("ai.velmor.one.cloud", "refresh-token", *c.item);
        // Set in every round: the second case passes nullopt, which clears the failure left by the
        // first.
        secrets_->fail_get(c.read_failure);
        EXPECT_EQ(store_.get(), std::nullopt);
    }
    secrets_->fail_get(std::nullopt);
    // A token with a two-byte character is given back, so the rule is valid UTF-8, not plain
    // ASCII.
    secrets_->put_item("ai.velmor.one.cloud", "refresh-token", "rt-é-ok");
    EXPECT_EQ(store_.get(), "rt-é-ok");
}

TEST_F(KeychainRefreshTokenStoreTest, AFailedWriteIsInternalLoggedOnceWithoutTheTokenAndKeepsTheOldItem) {
    ASSERT_TRUE(store_.set("rt-old"));
    error::AppError refused = error::make_error(ErrorKind::Internal, "could not store the secret: refused");
    // The code is set here because the log line must carry it; Refused has the value 3, which the
    // check for "code":3 below relies on.
    refused.code = static_cast<int>(platform::SecretStoreFailure::Refused);
    secrets_->fail_set(refused);

    const auto stored = store_.set("rt-new-secret-value");

    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().kind, ErrorKind::Internal);
    EXPECT_EQ(stored_item(), "rt-old");
    ASSERT_EQ(log_lines_.size(), 1u);
    EXPECT_NE(log_lines_[0].find("keychain write failed"), std::string::npos) << log_lines_[0];
    EXPECT_NE(log_lines_[0].find("velmor_one_lib::cloud"), std::string::npos) << log_lines_[0];
    EXPECT_NE(log_lines_[0].find("\"code\":3"), std::string::npos) << log_lines_[0];
    // The token being written must not reach the log, even when the write fails.
    EXPECT_EQ(log_lines_[0].find("rt-new-secret-value"), std::string::npos) << log_lines_[0];
}

TEST_F(KeychainRefreshTokenStoreTest, AFailedDeleteIsInternalAndNotLogged) {
    ASSERT_TRUE(store_.set("rt-kept"));
    secrets_->fail_remove(error::make_error(ErrorKind::Internal, "could not delete the secret: refused"));

    // Unlike the removal of an absent item, which succeeds, a refused one is an error: the token
    // is still stored.
    const auto removed = store_.remove();

    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().kind, ErrorKind::Internal);
    EXPECT_EQ(stored_item(), "rt-kept");
    EXPECT_TRUE(log_lines_.empty());
}

}  // namespace
}  // namespace velmor::cloud
