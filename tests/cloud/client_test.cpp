#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ai/client.hpp"
#include "cloud/client.hpp"
#include "fakes/fake_secret_store.hpp"

namespace velmor::cloud {
namespace {

TEST(CloudClient, BuildsRequestUrlsWithExactlyOneSlashBeforeThePath) {
    for (const std::string base : {"https://api.example.test", "https://api.example.test/",
                                   "https://api.example.test//"}) {
        SCOPED_TRACE(base);
        const CloudClient client(base, support::HttpClient::create(cloud_http_settings()).value(),
                                 std::make_unique<KeychainRefreshTokenStore>(
                                     std::make_shared<testing::FakeSecretStore>()));
        EXPECT_EQ(client.base_url() + "/v1/account", "https://api.example.test/v1/account");
    }
}

TEST(CloudClient, StartsSignedOutOfMemoryWithTheSameBaseUrlAsTheAiClient) {
    const CloudClient cloud =
        new_cloud_client(std::make_unique<KeychainRefreshTokenStore>(std::make_shared<testing::FakeSecretStore>()));
    const ai::AiClient ai = ai::new_ai_client();

    EXPECT_FALSE(cloud.cached_token().has_value());
    EXPECT_FALSE(cloud.cached_account().has_value());
    EXPECT_FALSE(cloud.base_url().ends_with('/'));
    EXPECT_EQ(cloud.base_url(), ai.base_url);
}

}  // namespace
}  // namespace velmor::cloud
