// The fake account service as the end-to-end suite runs it: a program that
// says where it listens and hands out the codes it "e-mailed".
#include <csignal>
#include <cstdio>
#include <thread>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cloud/client.hpp"
#include "cloud/token_store.hpp"
#include "fakes/fake_secret_store.hpp"
#include "support/fake_cloud.hpp"
#include "support/process.hpp"

namespace velmor::cloud {
namespace {

// Tests the fake service once as a child process and once inside the test. The first test reads
// the address and certificate path from the child's standard output, signs up through a real
// client, fetches the codes and stops the child with SIGTERM. The second uses the control routes
// to hold the reply to one sign-up while another thread waits for it, and then releases it.
TEST(FakeCloudProgram, PrintsItsEndpointAndServesTheCodesRoute) {
    const std::string program = testing::program_path("velmor-fake-cloud");
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the pipe's write end; its copy of the read end is
    // closed.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    // posix_spawn takes pointers to non-const characters and needs the list to end with a null
    // pointer.
    char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    // The parent has already closed its own write end, so a child that exits without printing
    // gives end of file here instead of blocking fgets for good.
    FILE* out = ::fdopen(pipe_fds[0], "r");
    char line[4096] = {};
    const bool read_line = std::fgets(line, sizeof line, out) != nullptr;
    std::fclose(out);

    std::string codes_reply;
    // A failed read is asserted only after the child has been stopped and reaped; an ASSERT here
    // would return early and leave it running.
    if (read_line) {
        const auto ready = nlohmann::json::parse(line);
        const auto client = make_cloud_client({ready["url"], ready["caFile"].get<std::string>()},
                                              std::make_unique<KeychainRefreshTokenStore>(
                                                  std::make_shared<testing::FakeSecretStore>()))
                                .value();
        EXPECT_TRUE(post_public_json(*client, "/v1/auth/signup", {{"email", "e2e@example.test"}, {"password", "p"}}));
        const auto codes = send_cloud_request(*client, support::HttpMethod::Get, "/test/codes?email=e2e%40example.test",
                                              std::nullopt, std::nullopt);
        if (codes) codes_reply = codes->body;
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);

    ASSERT_TRUE(read_line);
    const auto codes = nlohmann::json::parse(codes_reply);
    EXPECT_FALSE(codes["verification"].get<std::string>().empty());
    // The program waits for SIGTERM with sigwait and returns 0. Being killed by the signal would
    // make WIFEXITED false.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// What a test in another process uses to hold a reply: the second sign-up
// below is carried out, and its reply waits until released.
TEST(FakeCloudProgram, HoldsAndReleasesAReplyThroughItsControlRoutes) {
    testing::FakeCloudService service;
    const auto client =
        make_cloud_client(service.endpoint(), std::make_unique<KeychainRefreshTokenStore>(
                                                  std::make_shared<testing::FakeSecretStore>()))
            .value();
    // A failed request gives a null value, which differs from the empty object expected on
    // success.
    const auto control = [&](support::HttpMethod method, const std::string& path, const nlohmann::ordered_json& body) {
        const auto reply = send_cloud_request(*client, method, path, body, std::nullopt);
        return reply ? nlohmann::json::parse(reply->body) : nlohmann::json();
    };
    EXPECT_EQ(control(support::HttpMethod::Post, "/test/hold",
                      {{"method", "POST"}, {"path", "/v1/auth/signup"}, {"skip", 1}}),
              nlohmann::json::object());
    // Uses up the one skipped request, so the hold applies to the next sign-up.
    EXPECT_TRUE(post_public_json(*client, "/v1/auth/signup", {{"email", "first@example.test"}, {"password", "p"}}));
    bool second_done = false;
    // Needs its own thread, because the call does not return while its reply is held.
    std::thread second([&] {
        second_done =
            post_public_json(*client, "/v1/auth/signup", {{"email", "second@example.test"}, {"password", "p"}})
                .has_value();
    });
    // Waits until a reply is held, so the account check below cannot run before the sign-up has
    // been carried out.
    EXPECT_EQ(control(support::HttpMethod::Get, "/test/held", nlohmann::ordered_json::object())["held"], true);
    EXPECT_TRUE(service.account_exists("second@example.test"));  // carried out, its reply held
    control(support::HttpMethod::Post, "/test/release", nlohmann::ordered_json::object());
    // Must follow the release, or it would wait for a held reply. Joining also makes it valid to
    // read second_done without a lock.
    second.join();
    EXPECT_TRUE(second_done);
}

}  // namespace
}  // namespace velmor::cloud
