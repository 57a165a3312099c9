// Private to the shell: the one DesktopShell object and the pieces that share it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "assets/asset_table.hpp"
#include "commands/executors.hpp"
#include "platform/app_handle.hpp"
#include "platform/glib_handles.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/event_hub.hpp"
#include "shell_core/command_access.hpp"
#include "shell_core/shell_config.hpp"
#include "shell_core/tray_menu.hpp"

namespace velmor::state { struct AppState; }

namespace velmor::shell {

using platform::GCharPtr;
using platform::GErrorPtr;
using platform::GRef;

inline constexpr std::string_view kLogTarget = "velmor_one_lib::shell";
inline constexpr std::string_view kApplicationId = "ai.velmor.one";
// The icon theme name of the program's icon, as its desktop entry names it.
inline constexpr const char* kIconName = "ai.velmor.one";

// True when the icon theme holds the installed icon; from the build folder it
// does not, and the window and tray use the images embedded in the program.
bool theme_has_app_icon();

// What start-up builds on the 8 MiB thread: constant for the life of the process.
struct AppContext {
    shell_core::ShellConfig config;
    shell_core::CommandAccessTable access;
    const assets::AssetTable* assets = nullptr;
};

struct ShellOptions {
    bool automation = false;  // allow WebKitWebDriver to drive the main view
    bool empty_page = false;  // load a one-line page instead of the front end (the start-up benchmark's floor)
};

// A web view and the window label it carries; the label is ours, never the page's.
struct WebViewEntry {
    class DesktopShell* shell = nullptr;
    WebKitWebView* view = nullptr;
    std::string label;
};

// Runs `task` on the main loop, after what is already queued there; callable from any thread.
void post_to_main_loop(std::function<void()> task);

// Prints the message, logs it, and ends the process with status 101.
[[noreturn]] void fatal_stop(std::string_view message);

class DesktopShell {
public:
    DesktopShell(std::shared_ptr<state::AppState> state, AppContext context, ShellOptions options);
    DesktopShell(const DesktopShell&) = delete;
    DesktopShell& operator=(const DesktopShell&) = delete;

    // Runs the main loop; returns its exit status.
    int run(const char* program_name);

    // The AppHandle's operations (any thread).
    void emit(std::string_view event, const nlohmann::ordered_json& payload);
    std::optional<bool> main_window_focused();
    void notify(const std::string& title, const std::string& body);

    // Main loop only.
    GtkWindow* main_window() const { return main_window_; }
    WebKitWebView* main_view() const;
    void reset_page(WebKitWebView* view);
    void show_main_window();
    void handle_tray_menu_event(std::string_view id);
    void quit();
    const AppContext& context() const { return context_; }
    const ShellOptions& options() const { return options_; }
    const state::AppState& state() const { return *state_; }

    // Bridge (bridge.cpp), main loop only.
    void handle_script_message(WebViewEntry& entry, JSCValue* message, WebKitScriptMessageReply* reply);

private:
    static void on_activate(GApplication* application, gpointer self);
    void create_main_window();
    WebKitWebView* create_web_view(const std::string& label);
    void connect_view_signals(WebViewEntry& entry);
    void load_start_page(WebKitWebView* view);
    void enable_automation(WebKitWebContext* web_context);
    void setup_app();  // tray.cpp
    void deliver_event(ViewId view, const PageEvent& event);

    class PendingReply;
    void dispatch_application_command(std::string command, std::shared_ptr<PendingReply> pending,
                                      BridgeMessage message);
    void handle_shell_command(WebViewEntry& entry, const std::string& command, const nlohmann::json& args,
                              std::shared_ptr<PendingReply> pending);
    void open_file_dialog(const nlohmann::json& options, std::shared_ptr<PendingReply> pending);

    std::shared_ptr<state::AppState> state_;
    AppContext context_;
    ShellOptions options_;
    std::shared_ptr<platform::AppHandle> app_handle_;
    GRef<GtkApplication> application_;
    GtkWindow* main_window_ = nullptr;  // owned by the application; never destroyed while running
    GRef<WebKitWebContext> web_context_;
    std::vector<std::unique_ptr<WebViewEntry>> views_;
    EventHub events_;
    commands::TaskQueue blocking_calls_{1, "velmor-shell"};  // the shell's own blocking calls, in order
    GtkWidget* tray_menu_ = nullptr;
    gpointer tray_indicator_ = nullptr;
};

}  // namespace velmor::shell
