// velmor-fake-cloud: the loopback fake account service, with each account's
// vault (key envelope and items), as a program for the end-to-end suite;
// built with the tests, never installed.
//
//   velmor-fake-cloud [--page-size N]
//
// Prints one JSON line {"url", "caFile"} once it is listening, then serves
// until SIGTERM or SIGINT. --page-size sets the items per page of
// GET /v1/vault/items (100 without it). Control routes for the tests that
// drive it from another process (none needs a token):
//   GET  /test/codes?email=...   the codes the fake has "e-mailed" to that
//                                address: {"verification", "reset"}
//   POST /test/page-size         {"pageSize": N}
//   POST /test/hold              {"method", "path", "skip"}: the next request
//                                with that method and path (after `skip` more
//                                answered as usual) is carried out and its
//                                reply held until /test/release
//   GET  /test/held              waits up to 10 s for a held reply: {"held": true|false}
//   POST /test/release           lets the held reply go
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/fake_cloud.hpp"

int main(int argc, char** argv) {
    std::size_t page_size = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--page-size" && i + 1 < argc) {
            page_size = std::strtoul(argv[++i], nullptr, 10);
        } else {
            std::fprintf(stderr, "usage: velmor-fake-cloud [--page-size N]\n");
            return 2;
        }
    }
    if (argc > 1 && page_size == 0) {
        std::fprintf(stderr, "--page-size must be a positive number\n");
        return 2;
    }
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    // Blocked before any thread starts, so every server thread inherits the mask
    // and the signal is taken only by sigwait below; the fake then cleans up
    // its certificate folder on the way out.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    velmor::testing::FakeCloudService service;
    if (page_size > 0) service.set_items_page_size(page_size);
    const auto endpoint = service.endpoint();
    const nlohmann::json ready{{"url", endpoint.base_url}, {"caFile", *endpoint.ca_bundle_path}};
    std::printf("%s\n", ready.dump().c_str());
    std::fflush(stdout);

    int received = 0;
    sigwait(&stop_signals, &received);
    return 0;
}
