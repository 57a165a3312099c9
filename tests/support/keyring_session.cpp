/*
 * Gives tests a Secret Service of their own: a scratch home under /tmp, a private D-Bus and a
 * gnome-keyring-daemon on it. The constructor builds these in that order, since the daemon needs
 * the bus address and folders in its environment, and sets `ready_` once the service's name is
 * owned. Programs under test get the same environment through process_options(), which lookup()
 * also uses to read secrets back. The destructor takes it all down in reverse.
 */
#include "support/keyring_session.hpp"

#include <gio/gio.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/private_bus.hpp"
#include "support/script_process.hpp"

namespace velmor::testing {
namespace {

// Variables that would point a program at another keyring, bus or display.
const std::vector<std::string> kForeignVariables = {"DBUS_SESSION_BUS_ADDRESS", "GNOME_KEYRING_CONTROL",
                                                    "SECRET_BACKEND", "DISPLAY", "WAYLAND_DISPLAY"};

// Starts gnome-keyring-daemon in the foreground with `options`' environment,
// and hands it the empty login password on standard input.
pid_t start_keyring_daemon(const ProcessOptions& options) {
    int password_pipe[2];
    // Close-on-exec keeps both pipe ends out of the daemon, except the copy that dup2 makes as its
    // standard input. A write end left open there would keep it from seeing the end of the
    // password.
    if (::pipe2(password_pipe, O_CLOEXEC) != 0) return 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, password_pipe[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // Its warnings (an item registered twice at start-up) are no test's business.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const pid_t pid = spawn_child(
        {"/usr/bin/gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, options, actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(password_pipe[0]);
    // The same bytes as `echo ''`, which run_with_keyring.sh gives it.
    (void)!::write(password_pipe[1], "\n", 1);
    ::close(password_pipe[1]);
    return pid;
}

// Waits (up to 10 s) until the Secret Service's name has an owner on the bus.
bool wait_for_secret_service(const std::string& address) {
    // Opens a connection of its own rather than GLib's shared session bus, which would follow this
    // process's environment. The message-bus flag makes GLib send the Hello a bus expects before
    // other calls.
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (connection == nullptr) return false;
    bool owned = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!owned && std::chrono::steady_clock::now() < deadline) {
        // NameHasOwner only asks and does not start a service, so the answer is about the daemon
        // launched here. A failed call leaves `reply` null and counts as not yet.
        GVariant* reply = g_dbus_connection_call_sync(
            connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
            g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1,
            nullptr, nullptr);
        if (reply != nullptr) {
            gboolean has_owner = FALSE;
            g_variant_get(reply, "(b)", &has_owner);
            g_variant_unref(reply);
            owned = has_owner != FALSE;
        }
        // The deadline is checked between calls, 20 ms apart, so a call that hangs can overrun it.
        if (!owned) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    return owned;
}

}  // namespace

KeyringSession::KeyringSession() {
    // Under /tmp rather than the build tree: the bus's socket path must stay
    // within the 108 bytes of a Unix socket address.
    std::string pattern = "/tmp/velmor-keyring-XXXXXX";
    // mkdtemp writes the name it picked over the X's, so `pattern` is the real path afterwards. On
    // failure `scratch_` stays empty and the destructor removes nothing.
    if (::mkdtemp(pattern.data()) == nullptr) return;
    scratch_ = pattern;
    home_ = scratch_ + "/home";
    const std::string runtime = scratch_ + "/run";
    for (const char* folder : {"/.local/share", "/.local/state", "/.config", "/.cache"}) {
        std::filesystem::create_directories(home_ + folder);
    }
    std::filesystem::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    bus_ = std::make_unique<test_support::PrivateBus>(runtime);
    // Without a bus no daemon is started and `ready_` is not set here.
    if (bus_->address().empty()) return;
    environment_ = {"HOME=" + home_,
                    "XDG_DATA_HOME=" + home_ + "/.local/share",
                    "XDG_STATE_HOME=" + home_ + "/.local/state",
                    "XDG_CONFIG_HOME=" + home_ + "/.config",
                    "XDG_CACHE_HOME=" + home_ + "/.cache",
                    "XDG_RUNTIME_DIR=" + runtime,
                    "DBUS_SESSION_BUS_ADDRESS=" + bus_->address()};
    // process_options() copies `environment_`, so that must be filled before this call.
    keyring_pid_ = start_keyring_daemon(process_options());
    ready_ = keyring_pid_ > 0 && wait_for_secret_service(bus_->address());
}

// The daemon is stopped and reaped while its bus still runs. The bus is reset by hand because
// members are destroyed only after this body, when its folder would already be gone.
KeyringSession::~KeyringSession() {
    if (keyring_pid_ > 0) {
        ::kill(keyring_pid_, SIGTERM);
        ::waitpid(keyring_pid_, nullptr, 0);
    }
    bus_.reset();
    if (!scratch_.empty()) {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(scratch_, ignored);
    }
}

ProcessOptions KeyringSession::process_options() const {
    ProcessOptions options;
    options.env_set = environment_;
    for (const auto& name : kForeignVariables) {
        // The bus address is left out because `environment_` sets it to the private bus; the other
        // names are removed so that nothing from the caller's desktop leaks in.
        if (name != "DBUS_SESSION_BUS_ADDRESS") options.env_unset.push_back(name);
    }
    return options;
}

std::optional<std::string> KeyringSession::lookup(std::string_view service, std::string_view account) const {
    const auto found = run_process({"/usr/bin/secret-tool", "lookup", "service", std::string(service), "account",
                                    std::string(account)},
                                   process_options());
    // A secret that is not there and a tool that failed both come back as nullopt.
    if (found.exit_status != 0) return std::nullopt;
    return found.out;
}

}  // namespace velmor::testing
