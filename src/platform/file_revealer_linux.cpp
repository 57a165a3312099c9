#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "support/path_components.hpp"
#include "logging/log.hpp"
#include "platform/file_revealer.hpp"
#include "platform/glib_handles.hpp"
#include "platform/session_bus.hpp"
#include "support/process_runner.hpp"

namespace velmor::platform {
namespace {

constexpr std::string_view kTarget = "velmor_one_lib::platform::reveal";
constexpr int kBusCallTimeoutMs = 5000;
constexpr std::chrono::milliseconds kOpenerTimeout{10'000};

// What an opener needs to reach the desktop session, and nothing else of ours.
constexpr std::array<std::string_view, 17> kDesktopEnvironment = {
    "HOME",           "USER",           "LOGNAME",          "DISPLAY",
    "WAYLAND_DISPLAY", "XAUTHORITY",    "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR",
    "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION",
    "XDG_DATA_DIRS",  "XDG_CONFIG_DIRS", "XDG_DATA_HOME",   "XDG_CONFIG_HOME",
    "LANG",
};
constexpr std::string_view kOpenerPath = "PATH=/usr/local/bin:/usr/bin:/bin";


void log_bus_failure(std::string_view step, const GError* failure) {
    logging::info(kTarget, "file manager not reached over the session bus",
                  {{"step", std::string(step)},
                   {"domain", failure != nullptr ? g_quark_to_string(failure->domain) : ""},
                   {"code", failure != nullptr ? failure->code : 0}});
}

bool show_items_over_bus(const std::string& path) {
    const auto address = session_bus_address();
    if (!address) return false;
    GError* raw_error = nullptr;
    const GRef<GDBusConnection> connection(g_dbus_connection_new_for_address_sync(
        address->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw_error));
    GErrorPtr failure(raw_error);
    if (!connection) {
        log_bus_failure("connect", failure.get());
        return false;
    }
    const GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, &raw_error));
    failure.reset(raw_error);
    if (!uri) {
        log_bus_failure("uri", failure.get());
        return false;
    }
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", uri.get());
    // Auto-start is allowed: a file manager that is installed but not running
    // is started by the bus to answer.
    const GVariantPtr reply(g_dbus_connection_call_sync(
        connection.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs, nullptr, &raw_error));
    failure.reset(raw_error);
    (void)g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
    if (!reply) {
        log_bus_failure("ShowItems", failure.get());
        return false;
    }
    return true;
}

// The folder that holds the item, written with a final "/": an opener hands a
// file to its default application (a .desktop file would run), so it only ever
// gets a path that cannot name a file, even if the folder is swapped for one
// after this check. Nothing when the item has no folder above it.
std::optional<std::string> containing_folder(const std::string& path) {
    const auto components = support::lexical_components(path);
    if (components.size() < 2 || components.front() != "/" || components.back() == "..") return std::nullopt;
    std::string folder = "/";
    for (std::size_t i = 1; i + 1 < components.size(); ++i) {
        folder.append(components[i]);
        folder.push_back('/');
    }
    struct stat status{};
    if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return std::nullopt;
    return folder;
}

std::optional<std::vector<std::string>> opener_argv(const std::string& folder) {
    if (::access("/usr/bin/xdg-open", X_OK) == 0) return std::vector<std::string>{"/usr/bin/xdg-open", folder};
    if (::access("/usr/bin/gio", X_OK) == 0) return std::vector<std::string>{"/usr/bin/gio", "open", folder};
    return std::nullopt;
}

class DesktopFileRevealer final : public FileRevealer {
public:
    explicit DesktopFileRevealer(std::shared_ptr<support::ProcessRunner> runner) : runner_(std::move(runner)) {}

    error::Result<void> reveal(const std::string& path) override {
        // A C call would read the path only up to a NUL and show another item.
        if (path.find('\0') != std::string::npos) return error::fail(error::invalid_path_error("path contains a NUL byte"));
        if (show_items_over_bus(path)) return {};
        auto folder = containing_folder(path);
        if (!folder) {
            logging::warn(kTarget, "no folder to open for the item");
            return error::fail(error::make_error(error::ErrorKind::Internal));
        }
        return open_folder(*folder);
    }

private:
    // The folder is shown without the item selected: the most an opener can do.
    error::Result<void> open_folder(const std::string& folder) {
        auto argv = opener_argv(folder);
        if (!argv) {
            logging::warn(kTarget, "no folder opener installed");
            return error::fail(error::make_error(error::ErrorKind::Internal));
        }
        support::ProcessRequest request{std::move(*argv), support::pass_environment(kDesktopEnvironment),
                                        kOpenerTimeout, 64 * 1024};
        request.environment.emplace_back(kOpenerPath);
        auto outcome = runner_->run(request);
        if (!outcome) return error::fail(std::move(outcome.error()));
        // Its exit status is not examined: the opener reports its own trouble to the user.
        return {};
    }

    std::shared_ptr<support::ProcessRunner> runner_;
};

}  // namespace

std::shared_ptr<FileRevealer> new_desktop_file_revealer(std::shared_ptr<support::ProcessRunner> runner) {
    return std::make_shared<DesktopFileRevealer>(std::move(runner));
}

}  // namespace velmor::platform
