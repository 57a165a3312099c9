/*
 * Checks how the desktop file revealer chooses between a file manager on the session bus and an
 * opener command. Each test first points the process environment at a private bus or at none, then
 * builds a revealer around a RecordingRunner and calls reveal. When the fake file manager answers,
 * the item's URI arrives there and the runner stays idle. Otherwise the runner receives one
 * command for the item's folder, or none when the path is refused. The environment belongs to the
 * whole process, so ScopedEnv puts it back at the end of each scope.
 */
#include <gio/gio.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_revealer.hpp"
#include "support/process_runner.hpp"
#include "support/private_bus.hpp"
#include "support/temp_tree.hpp"

namespace velmor::platform {
namespace {

using test_support::TempTree;

// Records each request instead of running it.
class RecordingRunner final : public support::ProcessRunner {
public:
    // The request is stored before fail_ is looked at, so a run that is made to fail is recorded
    // too.
    error::Result<support::ProcessOutcome> run(const support::ProcessRequest& request) override {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        if (fail_) return error::fail(error::make_error(error::ErrorKind::Internal));
        support::ProcessOutcome outcome;
        outcome.exit_code = 4;  // an opener's complaint is not the caller's failure
        return outcome;
    }
    // Returns a copy made under the lock, so a test can go through it without holding the mutex.
    std::vector<support::ProcessRequest> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Set this before handing the runner to a revealer, since the test writes it without taking
    // the lock.
    bool fail_ = false;

private:
    std::mutex mutex_;
    std::vector<support::ProcessRequest> requests_;
};

// Sets an environment variable (or removes it) for the lifetime of the object.
class ScopedEnv {
public:
    // The old value is copied into saved_ before the change, because setenv and unsetenv may
    // invalidate the pointer that getenv returned. An empty value removes the variable.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    // A variable that was absent before is removed again, not left as an empty string. Objects for
    // the same name may nest, as they are destroyed in reverse order.
    ~ScopedEnv() {
        if (saved_) {
            ::setenv(name_, saved_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    // A copy would restore the variable a second time, at the end of some other scope.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char* name_;
    std::optional<std::string> saved_;
};

// Declares the arguments as an array of strings followed by one string, the shape that record()
// unpacks.
constexpr const char* kFileManagerXml =
    "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
    "<arg type='as' name='URIs' direction='in'/><arg type='s' name='StartupId' direction='in'/>"
    "</method></interface></node>";

// Answers ShowItems on the bus as a file manager would, recording the URIs.
class FakeFileManager {
public:
    // The handler captures this, which stays valid because the mutex member makes the class
    // neither copyable nor movable.
    explicit FakeFileManager(const std::string& address)
        : service_(address, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", kFileManagerXml,
                   [this](const std::string& method, GVariant* parameters) { return record(method, parameters); }) {}

    // Tests assert this before revealing; without the service on the bus, the revealer would be
    // tested on its fallback instead.
    [[nodiscard]] bool ready() const { return service_.ready(); }
    std::vector<std::string> shown() {
        std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    GVariant* record(const std::string& method, GVariant* parameters) {
        if (method != "ShowItems") return nullptr;
        gchar** uris = nullptr;
        const gchar* startup_id = nullptr;
        // With ^as the array and its strings are newly allocated and must go to g_strfreev, while
        // &s only borrows from parameters and must not be freed.
        g_variant_get(parameters, "(^as&s)", &uris, &startup_id);
        // Calls may arrive on another thread than the one that reads shown().
        std::lock_guard lock(mutex_);
        for (gchar** uri = uris; uri != nullptr && *uri != nullptr; ++uri) shown_.emplace_back(*uri);
        g_strfreev(uris);
        return nullptr;
    }

    std::mutex mutex_;
    std::vector<std::string> shown_;
    test_support::FakeBusService service_;  // last: it calls record() until it is gone
};

TEST(DesktopFileRevealer, AsksTheFileManagerOnTheSessionBusToShowTheItem) {
    TempTree tree;
    const test_support::PrivateBus bus(tree.root());
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    const ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
    FakeFileManager manager(bus.address());
    ASSERT_TRUE(manager.ready());
    auto runner = std::make_shared<RecordingRunner>();
    // The name needs escaping in a URI: the space becomes %20, the two UTF-8 bytes of the accented
    // letter %C3%A9, and the number sign %23, as it would otherwise start a fragment. The slashes
    // stay as they are.
    const std::string item = tree.write_file("a folder/caf\u00e9 #1.txt", "x");

    const auto revealed = new_desktop_file_revealer(runner)->reveal(item);
    ASSERT_TRUE(revealed) << error::format_app_error(revealed.error());
    EXPECT_EQ(manager.shown(), std::vector<std::string>{"file://" + tree.root() + "/a%20folder/caf%C3%A9%20%231.txt"});
    EXPECT_TRUE(runner->requests().empty());

    // Cut at its NUL, this path would name the item above and show it.
    EXPECT_FALSE(new_desktop_file_revealer(runner)->reveal(item + std::string(1, '\0') + "/x"));
    // Still the single entry from the first reveal, so the refused path never reached the file
    // manager.
    EXPECT_EQ(manager.shown().size(), 1u);
    EXPECT_TRUE(runner->requests().empty());
}

TEST(DesktopFileRevealer, OpensTheFolderWhenNoFileManagerAnswers) {
    TempTree tree;
    const test_support::PrivateBus bus(tree.root());
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    const std::string item = tree.write_file("docs/report.pdf", "x");
    // Present in this process only to prove, further down, that the opener does not inherit the
    // caller's environment.
    const ScopedEnv secret("VELMOR_TEST_PRIVATE", "not for children");
    const struct {
        const char* name;
        std::optional<std::string> bus_address;
    } cases[] = {
        {"bus without a file manager", bus.address()},
        {"no bus at all", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", c.bus_address);
        // With no address set, GIO looks for the session bus in this folder. Pointing it at the
        // tree keeps the real session bus of whoever runs the tests out of reach.
        const ScopedEnv runtime("XDG_RUNTIME_DIR", tree.root());  // holds no "bus" socket
        auto runner = std::make_shared<RecordingRunner>();
        ASSERT_TRUE(new_desktop_file_revealer(runner)->reveal(item));
        const auto requests = runner->requests();
        ASSERT_EQ(requests.size(), 1u);
        const auto& argv = requests[0].argv;
        ASSERT_FALSE(argv.empty());
        // Which opener is installed depends on the machine, so either is accepted, but only by its
        // absolute path.
        EXPECT_TRUE(argv[0] == "/usr/bin/xdg-open" || argv[0] == "/usr/bin/gio") << argv[0];
        EXPECT_EQ(argv.back(), tree.path("docs") + "/");
        const auto& environment = requests[0].environment;
        EXPECT_NE(std::find(environment.begin(), environment.end(), "PATH=/usr/local/bin:/usr/bin:/bin"),
                  environment.end());
        for (const std::string& variable : environment) EXPECT_FALSE(variable.starts_with("VELMOR_TEST_PRIVATE="));
    }

    const ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    const ScopedEnv no_runtime_bus("XDG_RUNTIME_DIR", tree.root());
    auto failing = std::make_shared<RecordingRunner>();
    // The recorder's usual exit code of 4 counts as success for reveal, whereas a runner that
    // cannot run the command at all must have its error passed on.
    failing->fail_ = true;
    const auto refused = new_desktop_file_revealer(failing)->reveal(item);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, error::ErrorKind::Internal);
}

// The opener hands whatever it is given to its default application, so it gets
// the item's folder, written so that it cannot name a file, or nothing at all.
TEST(DesktopFileRevealer, GivesTheOpenerOnlyAFolderAndNeverAPathCutAtANul) {
    TempTree tree;
    // Opening a desktop entry can start the program it names, which is why only the folder around
    // it may reach the opener.
    const std::string launcher = tree.write_file("apps/tool.desktop", "[Desktop Entry]\nExec=false\n");
    tree.make_dir("apps/sub");
    const ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    const ScopedEnv no_runtime_bus("XDG_RUNTIME_DIR", tree.root());
    const struct {
        const char* name;
        std::string item;
        std::optional<std::string> opened;  // nothing: refused, nothing run
        // Looked at only when opened is empty; the accepted rows leave it value-initialized.
        error::ErrorKind refusal;
    } cases[] = {
        {"file", launcher, tree.path("apps") + "/", {}},
        {"folder with a final slash", tree.path("apps/sub/"), tree.path("apps") + "/", {}},
        {"nul after a launcher", launcher + std::string(1, '\0') + "/x", std::nullopt, error::ErrorKind::InvalidPath},
        {"nul in the folder", tree.path("apps") + std::string(1, '\0') + "/tool.desktop", std::nullopt,
         error::ErrorKind::InvalidPath},
        {"parent of a file", launcher + "/..", std::nullopt, error::ErrorKind::Internal},
        {"the root", "/", std::nullopt, error::ErrorKind::Internal},
    };
    // A new runner for each row keeps the request count at 0 or 1. The row apps/sub/ shows that a
    // final slash does not change the item: its parent apps/ is opened, not the folder itself.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto runner = std::make_shared<RecordingRunner>();
        const auto revealed = new_desktop_file_revealer(runner)->reveal(c.item);
        const auto requests = runner->requests();
        if (!c.opened) {
            ASSERT_FALSE(revealed);
            EXPECT_EQ(revealed.error().kind, c.refusal);
            // The refusal must come before the runner is called, not after a command has already
            // gone out.
            EXPECT_TRUE(requests.empty());
            continue;
        }
        ASSERT_TRUE(revealed) << error::format_app_error(revealed.error());
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].argv.back(), *c.opened);
    }
}

}  // namespace
}  // namespace velmor::platform
