/*
 * Finds the address of the user's session bus and probes whether a notification service on it
 * replies. The probe starts from that address, opens a private connection, makes one blocking call
 * and closes the connection again. A missing address, a failed connect and a failed call all come
 * back as false, and only the failed call is logged. Deleters tie the GLib objects to their
 * scopes, so early returns release them too.
 */
#include "platform/session_bus.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>

#include "logging/log.hpp"

namespace velmor::platform {
namespace {

constexpr std::string_view kTarget = "velmor_one_lib::platform::session_bus";

struct GObjectRelease {
    void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
struct GErrorRelease {
    void operator()(GError* error) const noexcept { g_error_free(error); }
};
struct GVariantRelease {
    void operator()(GVariant* variant) const noexcept { g_variant_unref(variant); }
};

}  // namespace

std::optional<std::string> session_bus_address() {
    // A variable that is set but empty counts as unset and falls through to the socket.
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && address[0] != '\0') {
        return std::string(address);
    }
    const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    if (runtime_dir == nullptr || runtime_dir[0] != '/') return std::nullopt;
    const std::string socket = std::string(runtime_dir) + "/bus";
    struct stat status{};
    // Something other than a socket at that path does not count as a bus.
    if (::stat(socket.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode)) return std::nullopt;
    // Characters such as commas separate parts of a D-Bus address, so the path has to be escaped
    // before it goes into one.
    const std::unique_ptr<gchar, decltype(&g_free)> escaped(g_dbus_address_escape_value(socket.c_str()), &g_free);
    return "unix:path=" + std::string(escaped.get());
}

bool notification_service_answers(std::chrono::milliseconds timeout) {
    const auto address = session_bus_address();
    if (!address) return false;
    GError* raw_error = nullptr;
    // A connection of our own: the shell's main loop is never involved, so this
    // may be called from the command thread.
    const std::unique_ptr<GDBusConnection, GObjectRelease> connection(g_dbus_connection_new_for_address_sync(
        address->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw_error));
    std::unique_ptr<GError, GErrorRelease> failure(raw_error);
    if (!connection) return false;
    // A reply that is not four strings counts as an error. raw_error is still null here, as GLib
    // requires, because the connect succeeded.
    const std::unique_ptr<GVariant, GVariantRelease> reply(g_dbus_connection_call_sync(
        connection.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "GetServerInformation", nullptr, G_VARIANT_TYPE("(ssss)"),
        G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(timeout.count()), nullptr, &raw_error));
    failure.reset(raw_error);
    (void)g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
    if (!reply) {
        logging::debug(kTarget, "notification service did not answer",
                       {{"domain", failure ? g_quark_to_string(failure->domain) : ""},
                        {"code", failure ? failure->code : 0}});
    }
    return reply != nullptr;
}

}  // namespace velmor::platform
