// A cloud client pointed at the loopback fake account service, its refresh
// token in an in-memory secret store, its expiry measured on a clock the test moves.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "cloud/client.hpp"
#include "cloud/token_store.hpp"
#include "fakes/fake_secret_store.hpp"
#include "support/fake_cloud.hpp"

namespace velmor::testing {

class ManualSteadyClock {
public:
    [[nodiscard]] std::chrono::steady_clock::time_point now() const {
        return start_ + std::chrono::seconds(elapsed_seconds_.load());
    }
    void advance(std::chrono::seconds by) { elapsed_seconds_ += by.count(); }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::atomic<std::int64_t> elapsed_seconds_{0};
};

struct CloudHarness {
    FakeCloudService service;
    std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
    std::shared_ptr<ManualSteadyClock> clock = std::make_shared<ManualSteadyClock>();
    std::shared_ptr<cloud::CloudClient> client = make_client(service.endpoint());

    [[nodiscard]] std::shared_ptr<cloud::CloudClient> make_client(const support::HttpEndpoint& endpoint) const {
        return cloud::make_cloud_client(endpoint, std::make_unique<cloud::KeychainRefreshTokenStore>(secrets),
                                        [clock = clock] { return clock->now(); })
            .value();
    }
    [[nodiscard]] std::optional<std::string> stored_token() const {
        return secrets->item(cloud::kRefreshTokenService, cloud::kRefreshTokenAccount);
    }
    void store_token(const std::string& token) const {
        secrets->put_item(cloud::kRefreshTokenService, cloud::kRefreshTokenAccount, token);
    }
    // A verified account with a session whose refresh token is stored, as after a login and a restart.
    std::string sign_in_as(const std::string& email) {
        service.add_account(email, "correct horse");
        const std::string token = service.open_session(email, "this computer");
        store_token(token);
        return token;
    }
};

}  // namespace velmor::testing
