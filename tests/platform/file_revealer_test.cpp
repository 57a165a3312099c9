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
#include "support/temp_tree.hpp"

namespace velmor::platform {
namespace {

using test_support::TempTree;

// Records each request instead of running it.
class RecordingRunner final : public support::ProcessRunner {
public:
    error::Result<support::ProcessOutcome> run(const support::ProcessRequest& request) override {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        if (fail_) return error::fail(error::make_error(error::ErrorKind::Internal));
        support::ProcessOutcome outcome;
        outcome.exit_code = 4;  // an opener's complaint is not the caller's failure
        return outcome;
    }
    std::vector<support::ProcessRequest> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    bool fail_ = false;

private:
    std::mutex mutex_;
    std::vector<support::ProcessRequest> requests_;
};

// Sets an environment variable (or removes it) for the lifetime of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (saved_) {
            ::setenv(name_, saved_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> saved_;
};

// A private message bus with no service files, so nothing is ever activated.
class PrivateBus {
public:
    explicit PrivateBus(const TempTree& tree) {
        const std::string config = tree.path("bus.conf");
        std::ofstream(config) << "<busconfig><type>session</type><listen>unix:dir=" << tree.root()
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                 "<allow own=\"*\"/></policy></busconfig>";
        const std::string command =
            "/usr/bin/dbus-daemon --config-file=" + config + " --fork --print-address=1 --print-pid=1";
        FILE* output = ::popen(command.c_str(), "r");
        if (output == nullptr) return;
        char line[512];
        if (std::fgets(line, sizeof line, output) != nullptr) address_ = std::string(line, std::strcspn(line, "\n"));
        if (std::fgets(line, sizeof line, output) != nullptr) pid_ = std::atoi(line);
        ::pclose(output);
    }
    ~PrivateBus() {
        if (pid_ > 0) ::kill(pid_, SIGTERM);
    }
    [[nodiscard]] const std::string& address() const { return address_; }

private:
    std::string address_;
    pid_t pid_ = 0;
};

constexpr const char* kFileManagerXml =
    "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
    "<arg type='as' name='URIs' direction='in'/><arg type='s' name='StartupId' direction='in'/>"
    "</method></interface></node>";

// Answers ShowItems on the bus as a file manager would, recording the URIs.
class FakeFileManager {
public:
    explicit FakeFileManager(const std::string& address) : context_(g_main_context_new()) {
        g_main_context_push_thread_default(context_);
        connection_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (connection_ != nullptr) {
            node_ = g_dbus_node_info_new_for_xml(kFileManagerXml, nullptr);
            static const GDBusInterfaceVTable vtable{&FakeFileManager::handle, nullptr, nullptr, {}};
            registration_ = g_dbus_connection_register_object(connection_, "/org/freedesktop/FileManager1",
                                                              node_->interfaces[0], &vtable, this, nullptr, nullptr);
            GVariant* owned = g_dbus_connection_call_sync(
                connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            ready_ = owned != nullptr && registration_ > 0;
            if (owned != nullptr) g_variant_unref(owned);
        }
        g_main_context_pop_thread_default(context_);
        loop_ = g_main_loop_new(context_, FALSE);
        thread_ = std::thread([this] {
            g_main_context_push_thread_default(context_);
            g_main_loop_run(loop_);
            g_main_context_pop_thread_default(context_);
        });
    }
    ~FakeFileManager() {
        g_main_loop_quit(loop_);
        thread_.join();
        if (connection_ != nullptr) {
            if (registration_ > 0) g_dbus_connection_unregister_object(connection_, registration_);
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
        }
        if (node_ != nullptr) g_dbus_node_info_unref(node_);
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }
    FakeFileManager(const FakeFileManager&) = delete;
    FakeFileManager& operator=(const FakeFileManager&) = delete;

    [[nodiscard]] bool ready() const { return ready_; }
    std::vector<std::string> shown() {
        std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    static void handle(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
        auto* manager = static_cast<FakeFileManager*>(self);
        if (std::string(method) == "ShowItems") {
            gchar** uris = nullptr;
            const gchar* startup_id = nullptr;
            g_variant_get(parameters, "(^as&s)", &uris, &startup_id);
            std::lock_guard lock(manager->mutex_);
            for (gchar** uri = uris; uri != nullptr && *uri != nullptr; ++uri) manager->shown_.emplace_back(*uri);
            g_strfreev(uris);
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    GMainContext* context_;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* connection_ = nullptr;
    GDBusNodeInfo* node_ = nullptr;
    guint registration_ = 0;
    bool ready_ = false;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> shown_;
};

TEST(DesktopFileRevealer, AsksTheFileManagerOnTheSessionBusToShowTheItem) {
    TempTree tree;
    const PrivateBus bus(tree);
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    const ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
    FakeFileManager manager(bus.address());
    ASSERT_TRUE(manager.ready());
    auto runner = std::make_shared<RecordingRunner>();
    const std::string item = tree.write_file("a folder/caf\u00e9 #1.txt", "x");

    const auto revealed = new_desktop_file_revealer(runner)->reveal(item);
    ASSERT_TRUE(revealed) << error::format_app_error(revealed.error());
    EXPECT_EQ(manager.shown(), std::vector<std::string>{"file://" + tree.root() + "/a%20folder/caf%C3%A9%20%231.txt"});
    EXPECT_TRUE(runner->requests().empty());
}

TEST(DesktopFileRevealer, OpensTheFolderWhenNoFileManagerAnswers) {
    TempTree tree;
    const PrivateBus bus(tree);
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    const std::string item = tree.write_file("docs/report.pdf", "x");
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
        const ScopedEnv runtime("XDG_RUNTIME_DIR", tree.root());  // holds no "bus" socket
        auto runner = std::make_shared<RecordingRunner>();
        ASSERT_TRUE(new_desktop_file_revealer(runner)->reveal(item));
        const auto requests = runner->requests();
        ASSERT_EQ(requests.size(), 1u);
        const auto& argv = requests[0].argv;
        ASSERT_FALSE(argv.empty());
        EXPECT_TRUE(argv[0] == "/usr/bin/xdg-open" || argv[0] == "/usr/bin/gio") << argv[0];
        EXPECT_EQ(argv.back(), tree.path("docs"));
        const auto& environment = requests[0].environment;
        EXPECT_NE(std::find(environment.begin(), environment.end(), "PATH=/usr/local/bin:/usr/bin:/bin"),
                  environment.end());
        for (const std::string& variable : environment) EXPECT_FALSE(variable.starts_with("VELMOR_TEST_PRIVATE="));
    }

    const ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    const ScopedEnv no_runtime_bus("XDG_RUNTIME_DIR", tree.root());
    auto failing = std::make_shared<RecordingRunner>();
    failing->fail_ = true;
    const auto refused = new_desktop_file_revealer(failing)->reveal(item);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, error::ErrorKind::Internal);
}

}  // namespace
}  // namespace velmor::platform
