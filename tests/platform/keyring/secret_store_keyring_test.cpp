// Runs under run_with_keyring.sh: a private session bus with gnome-keyring.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "platform/secret_store.hpp"

namespace velmor::platform {
namespace {

constexpr const char* kService = "ai.velmor.one.test";

class KeyringStoreTest : public ::testing::Test {
protected:
    // store_ is already built when SetUp runs, so this check guards the calls in the test bodies.
    // A failed ASSERT here makes GoogleTest skip the body.
    void SetUp() override {
        // Outside the private session this would touch the user's own keyring.
        const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        const char* home = std::getenv("HOME");
        // Both pointers are tested first because building a std::string from a null pointer is
        // undefined.
        ASSERT_TRUE(bus != nullptr && home != nullptr && std::string(home).find("velmor-keyring-") != std::string::npos)
            << "run through tests/platform/keyring/run_with_keyring.sh";
    }

    std::shared_ptr<SecretStore> store_ = make_libsecret_store();
};

// Another Secret Service client that knows only the two attribute names finds
// the item: the attributes are really "service" and "account".
std::optional<std::string> lookup_by_attributes(const char* service, const char* account) {
    // SECRET_SCHEMA_DONT_MATCH_NAME makes the search go by the attributes alone, whatever schema
    // name the item was stored under. The entry with the null name ends the attribute list.
    static const SecretSchema any_schema = {
        "org.freedesktop.Secret.Generic",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    GError* error = nullptr;
    // The name and value pairs are variadic, so a null char pointer has to mark their end.
    gchar* found = secret_password_lookup_sync(&any_schema, nullptr, &error, "service", service, "account", account,
                                               static_cast<const char*>(nullptr));
    // Null comes back both for an error and for no match. An error also fails the test, so a
    // broken bus cannot pass for a missing item.
    if (error != nullptr) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
    }
    if (found == nullptr) return std::nullopt;
    std::string text(found);
    secret_password_free(found);
    return text;
}

TEST_F(KeyringStoreTest, StoresReplacesReadsAndDeletesByServiceAndAccount) {
    // The result has two layers: the call may fail, and a successful call holds nullopt when there
    // is no such item.
    const auto missing = store_->get(kService, "alice");
    ASSERT_TRUE(missing) << missing.error().message;
    EXPECT_EQ(*missing, std::nullopt);

    ASSERT_TRUE(store_->set(kService, "alice", "first-secret"));
    // Same service and account as the line above, so this must replace the first secret; the
    // non-ASCII text must come back byte for byte.
    ASSERT_TRUE(store_->set(kService, "alice", "pässwörd ✓ second"));
    ASSERT_TRUE(store_->set(kService, "bob", "bobs-secret"));

    const auto alice = store_->get(kService, "alice");
    ASSERT_TRUE(alice) << alice.error().message;
    EXPECT_EQ(*alice, "pässwörd ✓ second");
    EXPECT_EQ(lookup_by_attributes(kService, "alice"), "pässwörd ✓ second");
    EXPECT_EQ(lookup_by_attributes("ai.velmor.one.other", "alice"), std::nullopt);

    const auto removed = store_->remove(kService, "alice");
    ASSERT_TRUE(removed) << removed.error().message;
    const auto after = store_->get(kService, "alice");
    ASSERT_TRUE(after) << after.error().message;
    EXPECT_EQ(*after, std::nullopt);
    // Bob shares the service with alice, so a removal that matched on the service alone would show
    // here.
    const auto bob = store_->get(kService, "bob");
    ASSERT_TRUE(bob) << bob.error().message;
    EXPECT_EQ(*bob, "bobs-secret");
}

TEST_F(KeyringStoreTest, DeletingAnItemThatDoesNotExistSucceeds) {
    const auto removed = store_->remove(kService, "never-stored");
    EXPECT_TRUE(removed) << removed.error().message;
}

}  // namespace
}  // namespace velmor::platform
