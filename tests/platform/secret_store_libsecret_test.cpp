/*
 * Checks the two situations in which the libsecret store must fail with a clear error: no session
 * bus to talk to, and a call from the thread that owns GLib's default main context. The first test
 * points the process environment at a throwaway home, calls set, get and remove, then inspects the
 * errors and the disk. The second takes the main context itself before it calls set. Both compare
 * the failure code with the SecretStoreFailure value for that situation.
 */
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "platform/secret_store.hpp"

namespace velmor::platform {
namespace {

using error::ErrorKind;

// Distinctive enough that a plain substring search shows whether an error message leaks it.
constexpr std::string_view kSecret = "s3cret-never-shown";

class TemporaryHome {
public:
    TemporaryHome() {
        std::string pattern = (std::filesystem::temp_directory_path() / "velmor-secrets-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs a writable buffer, and root_ can
        // be set only after the call.
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        root_ = pattern;
    }
    ~TemporaryHome() {
        // The overload with an error_code reports a failed removal there instead of throwing out
        // of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    // A copy would delete the same folder a second time, or while the other object still uses it.
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;

    [[nodiscard]] const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path root_;
};

// GLib reads the bus address when it first connects, so this runs in its own
// process (ctest starts one per test). SECRET_BACKEND=file with a master
// password at hand sends libsecret's secret_password_* helpers to a local
// keyring file (XDG_DATA_HOME/keyrings): the store must not follow them.
TEST(LibsecretStore, FailsClearlyWithoutASessionBusAndWritesNothingLocally) {
    const TemporaryHome home;
    const auto data_home = home.root() / ".local" / "share";
    // Created up front because is_empty below throws for a path that does not exist.
    std::filesystem::create_directories(data_home);
    ::setenv("HOME", home.root().c_str(), 1);
    ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", home.root().c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home.root() / "no-bus").string()).c_str(), 1);
    ::setenv("SECRET_BACKEND", "file", 1);
    ::setenv("SECRET_FILE_TEST_PASSWORD", "test", 1);
    const auto store = make_libsecret_store();

    const auto stored = store->set("ai.velmor.one.test", "account", kSecret);
    const auto read = store->get("ai.velmor.one.test", "account");
    const auto removed = store->remove("ai.velmor.one.test", "account");

    // error() may be read only from a failed result, hence ASSERT rather than EXPECT.
    ASSERT_FALSE(stored);
    ASSERT_FALSE(read);
    ASSERT_FALSE(removed);
    for (const error::AppError& failure : {stored.error(), read.error(), removed.error()}) {
        SCOPED_TRACE(failure.message);
        EXPECT_EQ(failure.kind, ErrorKind::Internal);
        EXPECT_NE(failure.message.find("no Secret Service is reachable"), std::string::npos);
        EXPECT_EQ(secret_store_failure_code(failure), static_cast<int>(SecretStoreFailure::Unreachable));
        EXPECT_EQ(failure.message.find(kSecret), std::string::npos);
    }
    EXPECT_NE(stored.error().message.find("could not store"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_empty(data_home));
    // HOME and both XDG folders lie below this root, so the walk also finds a file written outside
    // the data folder.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.root())) {
        EXPECT_FALSE(entry.is_regular_file()) << "written: " << entry.path();
    }
}

TEST(LibsecretStore, RefusesToBlockTheMainLoopThread) {
    GMainContext* const main_context = g_main_context_default();
    // Owning the default context makes this thread look like the one that runs the main loop; no
    // loop has to run.
    ASSERT_TRUE(g_main_context_acquire(main_context));
    const auto store = make_libsecret_store();

    const auto stored = store->set("ai.velmor.one.test", "account", kSecret);

    // Released before the assertions, since a failed ASSERT returns at once and would leave the
    // context owned.
    g_main_context_release(main_context);
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().kind, ErrorKind::Internal);
    EXPECT_NE(stored.error().message.find("main thread"), std::string::npos) << stored.error().message;
    EXPECT_EQ(secret_store_failure_code(stored.error()), static_cast<int>(SecretStoreFailure::MainThread));
}

}  // namespace
}  // namespace velmor::platform
