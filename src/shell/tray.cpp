// The setup step: the tray icon "velmor-tray" with its menu; and the menu handler.
#include <sys/stat.h>

#include <string>
#include <system_error>
#include <thread>

#include <libayatana-appindicator/app-indicator.h>

#include "home/tray_status.hpp"
#include "logging/log.hpp"
#include "shell/shell_internal.hpp"
#include "vault/auto_lock.hpp"

namespace velmor::shell {
namespace {

constexpr const char* kItemIdKey = "velmor-item-id";

// "CmdOrCtrl+Q" → Ctrl+Q.
void add_accelerator(GtkWidget* item, GtkAccelGroup* group, std::string_view accelerator) {
    constexpr std::string_view kPrefix = "CmdOrCtrl+";
    if (!accelerator.starts_with(kPrefix)) {
        return;
    }
    const std::string key = std::string(accelerator.substr(kPrefix.size()));
    const guint keyval = gdk_keyval_to_lower(gdk_keyval_from_name(key.c_str()));
    gtk_widget_add_accelerator(item, "activate", group, keyval, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE);
}

std::string_view status_text(const home::TrayStatusLines& lines, std::string_view id) {
    if (id == "status_health") return lines.health;
    if (id == "status_storage") return lines.storage;
    return lines.security;
}

// The icon goes to the tray host by file name: the embedded image is written
// to a private folder of the user's runtime directory.
std::string write_tray_icon(GBytes* png) {
    const std::string folder = std::string(g_get_user_runtime_dir()) + "/ai.velmor.one";
    g_mkdir_with_parents(folder.c_str(), 0700);
    const std::string path = folder + "/velmor-tray.png";
    gsize size = 0;
    const auto* data = static_cast<const gchar*>(g_bytes_get_data(png, &size));
    GError* raw_error = nullptr;
    if (!g_file_set_contents_full(path.c_str(), data, static_cast<gssize>(size), G_FILE_SET_CONTENTS_CONSISTENT, 0600,
                                  &raw_error)) {
        const GErrorPtr error(raw_error);
        fatal_stop("Failed to setup app: cannot write the tray icon: " + std::string(error->message));
    }
    return path;
}

// Status texts change from the status thread; GTK is touched only on the main
// loop. The menu lives as long as the process, so the pointer stays valid.
void set_status_text_later(GtkWidget* menu, std::string_view id, const std::string& text) {
    post_to_main_loop([menu, id = std::string(id), text] {
        GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
        for (GList* node = items; node != nullptr; node = node->next) {
            auto* item = static_cast<GtkWidget*>(node->data);
            const auto* item_id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemIdKey));
            if (item_id != nullptr && id == item_id) gtk_menu_item_set_label(GTK_MENU_ITEM(item), text.c_str());
        }
        g_list_free(items);
    });
}

}  // namespace

void DesktopShell::setup_app() {
    // 1–2: the status lines, computed once here; the status thread keeps them current.
    const home::TrayStatusLines lines = home::build_tray_status_lines(*state_);
    // 3: the menu, in the order of the entries.
    GtkWidget* menu = gtk_menu_new();
    GtkAccelGroup* accelerators = gtk_accel_group_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), accelerators);
    for (const shell_core::TrayMenuEntry& entry : shell_core::tray_menu_entries()) {
        if (entry.kind == shell_core::TrayEntryKind::Separator) {
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
            continue;
        }
        const std::string text(entry.text.empty() ? status_text(lines, entry.id) : entry.text);
        GtkWidget* item = gtk_menu_item_new_with_label(text.c_str());
        gtk_widget_set_name(item, std::string(entry.id).c_str());
        g_object_set_data_full(G_OBJECT(item), kItemIdKey, g_strdup(std::string(entry.id).c_str()), g_free);
        gtk_widget_set_sensitive(item, entry.enabled);
        add_accelerator(item, accelerators, entry.accelerator);
        if (entry.enabled) {
            g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* activated, gpointer self) {
                                 const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(activated), kItemIdKey));
                                 static_cast<DesktopShell*>(self)->handle_tray_menu_event(id != nullptr ? id : "");
                             }),
                             this);
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    g_object_unref(accelerators);
    gtk_widget_show_all(menu);
    tray_menu_ = menu;

    // 4: decode the icon image, then the tray icon with the menu.
    GError* raw_error = nullptr;
    GdkPixbuf* image = gdk_pixbuf_new_from_resource("/ai/velmor/one/tray.png", &raw_error);
    if (image == nullptr) {
        const GErrorPtr error(raw_error);
        fatal_stop("Failed to setup app: cannot decode the tray icon: " + std::string(error->message));
    }
    g_object_unref(image);
    // The tray host looks a name up in the icon theme, as the desktop does for
    // the entry's icon, so an installed program shows one icon everywhere.
    std::string icon = kIconName;
    if (!theme_has_app_icon()) {
        GBytes* png = g_resources_lookup_data("/ai/velmor/one/tray.png", G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
        icon = write_tray_icon(png);
        g_bytes_unref(png);
    }
    AppIndicator* indicator = app_indicator_new(std::string(shell_core::kTrayId).c_str(), icon.c_str(),
                                                APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (indicator == nullptr) {
        fatal_stop("Failed to setup app: cannot create the tray icon");
    }
    app_indicator_set_title(indicator, std::string(shell_core::kTrayTooltip).c_str());
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    tray_indicator_ = indicator;  // alive until the process ends
    logging::info(kLogTarget, "tray ready", {{"id", std::string(shell_core::kTrayId)}});

    // 5: the status thread, for the life of the process; its first refresh comes in 60 s.
    try {
        std::thread([state = state_, menu] {
            home::run_tray_status_refresher(state, [menu](std::string_view id, const std::string& text) {
                set_status_text_later(menu, id, text);
            });
        }).detach();
    } catch (const std::system_error& error) {
        fatal_stop("Failed to setup app: cannot start the tray status thread: " + std::string(error.what()));
    }

    // 6: the vault auto-lock thread, for the life of the process.
    if (!vault::start_vault_auto_lock(app_handle_, state_)) {
        fatal_stop("Failed to setup app: cannot start the vault auto-lock thread");
    }
}

void DesktopShell::handle_tray_menu_event(std::string_view id) {
    const shell_core::TrayAction action = shell_core::tray_menu_action(id);
    switch (action.kind) {
        case shell_core::TrayAction::Kind::Nothing:
            return;
        case shell_core::TrayAction::Kind::ShowMainWindow:
            show_main_window();
            return;
        case shell_core::TrayAction::Kind::ShowAndNavigate:
            // The window comes forward before the page is told where to go.
            show_main_window();
            emit(shell_core::kNavigateEvent, shell_core::navigate_payload_json(*action.navigate));
            return;
        case shell_core::TrayAction::Kind::Quit:
            quit();
            return;
    }
}

}  // namespace velmor::shell
