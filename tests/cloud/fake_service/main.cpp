// velmor-fake-cloud: the loopback fake account service, with each account's
// vault (key envelope and items), as a program for the end-to-end suite;
// built with the tests, never installed.
//
//   velmor-fake-cloud
//
// Prints one JSON line {"url", "caFile"} once it is listening, then serves
// until SIGTERM or SIGINT. GET /test/codes?email=... gives the codes the fake
// has "e-mailed" to that address: {"verification", "reset"}.
#include <csignal>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "support/fake_cloud.hpp"

int main() {
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    // Blocked before any thread starts, so every server thread inherits the mask
    // and the signal is taken only by sigwait below; the fake then cleans up
    // its certificate folder on the way out.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    velmor::testing::FakeCloudService service;
    const auto endpoint = service.endpoint();
    const nlohmann::json ready{{"url", endpoint.base_url}, {"caFile", *endpoint.ca_bundle_path}};
    std::printf("%s\n", ready.dump().c_str());
    std::fflush(stdout);

    int received = 0;
    sigwait(&stop_signals, &received);
    return 0;
}
