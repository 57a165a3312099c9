// The secret store on the freedesktop.org Secret Service (gnome-keyring,
// KeePassXC and others), through libsecret's synchronous calls.
//
// Threading: every call below blocks on D-Bus round trips and, when the
// collection is locked, on the user answering the keyring's unlock prompt.
// It must never run on the GTK main thread; callers are commands on the
// command thread or the async pool. A call made by the thread that owns the
// default GLib main context (the GTK main loop) is refused rather than
// freezing the window.
//
// We talk to the Secret Service object itself (secret_service_*) rather than
// through the secret_password_* helpers: those route to libsecret's local file
// backend when SECRET_BACKEND=file is set or the process runs under Flatpak,
// and a secret must never land anywhere but the user's keyring. With no
// Secret Service reachable, every call fails.
#include "platform/secret_store.hpp"

#include <memory>
#include <string>

#include <fmt/format.h>
#include <libsecret/secret.h>

#include "platform/glib_handles.hpp"
#include "support/unique_handle.hpp"

namespace velmor::platform {
namespace {

using SecretValuePtr = support::UniqueHandle<SecretValue, secret_value_unref>;

// Items are identified by service and account only, like the generic-password
// items of other platforms' keychains: DONT_MATCH_NAME leaves the schema name
// out of lookups, so an item stored under these two attributes by another tool
// (secret-tool store service … account …) is the same item.
const SecretSchema kGenericPasswordSchema = {
    "ai.velmor.one.GenericPassword",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

error::AppError store_error(SecretStoreFailure failure, std::string message) {
    error::AppError error = error::make_error(error::ErrorKind::Internal, std::move(message));
    error.code = static_cast<int>(failure);
    return error;
}

bool on_main_loop_thread() { return g_main_context_is_owner(g_main_context_default()) != FALSE; }

// No session bus, or nobody owning org.freedesktop.secrets on it.
bool is_unreachable(const GError& error) {
    if (error.domain == G_IO_ERROR) return error.code != G_IO_ERROR_CANCELLED;
    if (error.domain != G_DBUS_ERROR) return false;
    switch (error.code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_DISCONNECTED:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND: return true;
        default: return false;
    }
}

// libsecret's messages name the D-Bus failure, never an item's secret.
error::AppError error_from_gerror(std::string_view action, const GErrorPtr& error) {
    const std::string detail = error ? error->message : "no reason given";
    if (error && is_unreachable(*error)) {
        return store_error(SecretStoreFailure::Unreachable, fmt::format(
            "could not {} the secret: no Secret Service is reachable on the session bus (is a keyring such as "
            "gnome-keyring running?): {}",
            action, detail));
    }
    return store_error(SecretStoreFailure::Refused, fmt::format("could not {} the secret: the Secret Service refused: {}", action, detail));
}

// Attribute keys and values point into `service`/`account`, which the caller
// keeps alive for the table's lifetime.
GHashTablePtr attributes_for(const std::string& service, const std::string& account) {
    GHashTablePtr attributes(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(attributes.get(), const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(attributes.get(), const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    return attributes;
}

error::Result<GRef<SecretService>> connect(std::string_view action) {
    if (on_main_loop_thread()) {
        return error::fail(store_error(SecretStoreFailure::MainThread, fmt::format(
            "could not {} the secret: the secret store must not be used on the main thread", action)));
    }
    GError* raw_error = nullptr;
    GRef<SecretService> service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw_error));
    const GErrorPtr error(raw_error);
    if (!service) return error::fail(error_from_gerror(action, error));
    return service;
}

class LibsecretStore final : public SecretStore {
public:
    error::Result<std::optional<std::string>> get(std::string_view service_name, std::string_view account) override {
        auto service = connect("read");
        if (!service) return error::fail(std::move(service.error()));
        const std::string service_text(service_name), account_text(account);
        const auto attributes = attributes_for(service_text, account_text);

        GError* raw_error = nullptr;
        const SecretValuePtr value(
            secret_service_lookup_sync(service->get(), &kGenericPasswordSchema, attributes.get(), nullptr, &raw_error));
        const GErrorPtr error(raw_error);
        if (error) return error::fail(error_from_gerror("read", error));
        if (!value) return std::optional<std::string>();
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        return std::optional<std::string>(std::in_place, bytes, length);
    }

    error::Result<void> set(std::string_view service_name, std::string_view account, std::string_view secret) override {
        auto service = connect("store");
        if (!service) return error::fail(std::move(service.error()));
        const std::string service_text(service_name), account_text(account);
        const auto attributes = attributes_for(service_text, account_text);
        const std::string label = fmt::format("{} ({})", service_text, account_text);
        const SecretValuePtr value(
            secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));

        GError* raw_error = nullptr;
        // A null collection is the default one ("login" under gnome-keyring);
        // an item with the same attributes is replaced.
        const gboolean stored = secret_service_store_sync(service->get(), &kGenericPasswordSchema, attributes.get(),
                                                          nullptr, label.c_str(), value.get(), nullptr, &raw_error);
        const GErrorPtr error(raw_error);
        if (!stored) return error::fail(error_from_gerror("store", error));
        return {};
    }

    error::Result<void> remove(std::string_view service_name, std::string_view account) override {
        auto service = connect("delete");
        if (!service) return error::fail(std::move(service.error()));
        const std::string service_text(service_name), account_text(account);
        const auto attributes = attributes_for(service_text, account_text);

        GError* raw_error = nullptr;
        // FALSE without an error means nothing matched: already deleted.
        secret_service_clear_sync(service->get(), &kGenericPasswordSchema, attributes.get(), nullptr, &raw_error);
        const GErrorPtr error(raw_error);
        if (error) return error::fail(error_from_gerror("delete", error));
        return {};
    }
};

}  // namespace

std::shared_ptr<SecretStore> make_libsecret_store() { return std::make_shared<LibsecretStore>(); }

}  // namespace velmor::platform
