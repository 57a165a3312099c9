// The command bridge: one message from a page, checked against the window's
// rights, answered exactly once with a JSON envelope.
#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include <openssl/crypto.h>

#include "command_table/dispatcher.hpp"
#include "commands/dispatcher.hpp"
#include "error/error.hpp"
#include "logging/log.hpp"
#include "shell/shell_internal.hpp"
#include "support/json_reader.hpp"
#include "support/scope_exit.hpp"
#include "vault/secret_bytes.hpp"

namespace velmor::shell {
namespace {

// A string taken out of the page's message may carry a password: zeroed
// before it is freed.
struct WipingGFree {
    void operator()(gchar* text) const noexcept {
        OPENSSL_cleanse(text, std::strlen(text));
        g_free(text);
    }
};
using WipedGText = std::unique_ptr<gchar, WipingGFree>;

struct ValueUnref {
    void operator()(JSCValue* value) const noexcept { g_object_unref(value); }
};
using OwnedValue = std::unique_ptr<JSCValue, ValueUnref>;

OwnedValue member_of(JSCValue* object, const char* name) {
    return OwnedValue(jsc_value_object_get_property(object, name));
}

// The message's members one by one, never the message as a whole: its
// arguments are taken out as the text the page made of them, and that text
// alone (wiped when `args_text` goes).
BridgeMessageMembers read_members(JSCValue* message, WipedGText& args_text) {
    BridgeMessageMembers members;
    members.is_object = jsc_value_is_object(message) && !jsc_value_is_array(message);
    if (!members.is_object) return members;
    if (const OwnedValue command = member_of(message, "cmd"); jsc_value_is_string(command.get())) {
        const std::unique_ptr<gchar, decltype(&g_free)> text(jsc_value_to_string(command.get()), g_free);
        if (text) members.command = std::string(text.get());
    }
    if (const OwnedValue args = member_of(message, "args"); !jsc_value_is_undefined(args.get())) {
        members.args = jsc_value_is_string(args.get()) ? BridgeMessageMembers::Args::Text
                                                         : BridgeMessageMembers::Args::NotText;
        if (jsc_value_is_string(args.get())) {
            args_text.reset(jsc_value_to_string(args.get()));
            members.args_text = args_text ? std::string_view(args_text.get()) : std::string_view();
        }
    }
    if (const OwnedValue bytes = member_of(message, "bytes"); !jsc_value_is_undefined(bytes.get())) {
        const std::unique_ptr<gchar, decltype(&g_free)> text(jsc_value_to_json(bytes.get(), 0), g_free);
        auto read = support::parse_strict(text ? text.get() : "");
        members.bytes = read ? std::move(*read) : nlohmann::json();
    }
    return members;
}

}  // namespace

// The page's pending promise. Sent at most once from any thread; the WebKit
// objects are only touched on the main loop. A reply never sent by the time
// the last owner lets go is answered with an internal error, so no page call
// waits forever on a lost reply.
class DesktopShell::PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}

    ~PendingReply() {
        std::optional<std::string> fallback;
        if (!sent_.exchange(true)) {
            logging::error(kLogTarget, "a command call was released without a reply");
            fallback = reply_envelope(false, error::serialize_app_error(error::make_error(error::ErrorKind::Internal)).dump());
        }
        post_to_main_loop([reply = reply_, context = context_, fallback = std::move(fallback)] {
            if (fallback) {
                return_envelope(reply, context, *fallback);
            }
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    void send(std::string envelope) {
        if (sent_.exchange(true)) {
            logging::warn(kLogTarget, "second reply to one command call ignored");
            return;
        }
        // Posted before the destructor's release task, so it runs first.
        // A vault reveal's envelope holds the secret: the task wipes it when it
        // goes, whether it ran or not.
        post_to_main_loop([reply = reply_, context = context_, envelope = WipedText(std::move(envelope))] {
            return_envelope(reply, context, envelope.text());
        });
    }

private:
    // The envelope travels as JSON text, parsed by the page's runtime: a reply
    // handed over as an object loses its key order on the way to the page.
    // Every envelope is our own dump, so it is not parsed again here, on the
    // main loop (a duplicate result runs to megabytes); the shell's tests
    // check that envelopes are valid JSON.
    static void return_envelope(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& envelope) {
        JSCValue* value = jsc_value_new_string(context, envelope.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
    }

    std::atomic<bool> sent_{false};
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
};

void DesktopShell::handle_script_message(WebViewEntry& entry, JSCValue* message, WebKitScriptMessageReply* reply) {
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
    WipedGText args_text;
    auto parsed = read_bridge_message(read_members(message, args_text));
    args_text.reset();
    // The dispatcher wipes the arguments of a call it runs; a call refused
    // here never gets there.
    const support::ScopeExit wipe_arguments([&parsed] {
        auto* args = parsed ? std::get_if<nlohmann::json>(&parsed->payload) : nullptr;
        if (args != nullptr) support::wipe_json_strings(*args);
    });
    if (!parsed) {
        pending->send(error_text_envelope(parsed.error().message));
        return;
    }
    const std::string command = parsed->command;
    // The label is the one this view was created with and the origin is the
    // view's own address: nothing the page says decides either.
    const char* uri = webkit_web_view_get_uri(entry.view);
    const bool own_page = uri != nullptr && shell_core::is_app_page(context_.config, uri);
    const bool is_shell_command = command.starts_with("plugin:");
    if (!is_shell_command && !context_.access.contains(command) && own_page) {
        // Not a command at all (the access table lists every command).
        pending->send(error_text_envelope("Command " + command + " not found"));
        return;
    }
    if (auto refusal = shell_core::check_command_access(context_.access, command, entry.label, entry.label, own_page)) {
        pending->send(error_text_envelope(*refusal));
        return;
    }
    if (is_shell_command) {
        const auto* args = std::get_if<nlohmann::json>(&parsed->payload);
        handle_shell_command(entry, command, args != nullptr ? *args : nlohmann::json::object(), std::move(pending));
        return;
    }
    dispatch_application_command(command, std::move(pending), std::move(*parsed));
}

void DesktopShell::dispatch_application_command(std::string command, std::shared_ptr<PendingReply> pending,
                                                BridgeMessage message) {
    // invoke_handler only posts the call to the command thread or the async
    // pool, so it runs here on the main loop without a hop of its own.
    commands::CommandCall call{
        command, std::move(message.payload), app_handle_,
        [pending](commands::Reply reply) {
            pending->send(reply_envelope(reply.ok, reply.text()));
            vault::wipe_string(reply.json);
        }};
    if (!command_table::invoke_handler(state_, std::move(call))) {
        pending->send(error_text_envelope("Command " + command + " not found"));
    }
}

namespace {

std::string json_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string ok_envelope(const nlohmann::json& value) { return reply_envelope(true, json_text(value)); }

const nlohmann::json& member(const nlohmann::json& object, const char* key) {
    static const nlohmann::json null_value;
    if (!object.is_object()) {
        return null_value;
    }
    const auto it = object.find(key);
    return it == object.end() ? null_value : *it;
}

std::string text_member(const nlohmann::json& object, const char* key) {
    const nlohmann::json& value = member(object, key);
    return value.is_string() ? value.get<std::string>() : std::string();
}

}  // namespace

void DesktopShell::handle_shell_command(WebViewEntry& entry, const std::string& command, const nlohmann::json& args,
                                        std::shared_ptr<PendingReply> pending) {
    if (command == "plugin:event|listen") {
        // The page has a listener: from now on its events are delivered, the
        // held ones first.
        pending->send(ok_envelope(member(args, "handler")));
        events_.set_ready(reinterpret_cast<ViewId>(entry.view), true);
    } else if (command == "plugin:event|unlisten") {
        pending->send(ok_envelope(nullptr));
    } else if (command == "plugin:app|version") {
        pending->send(ok_envelope(std::string(context_.config.version)));
    } else if (command == "plugin:window|show") {
        gtk_widget_show(GTK_WIDGET(main_window_));
        pending->send(ok_envelope(nullptr));
    } else if (command == "plugin:window|set_focus") {
        gtk_window_present(main_window_);
        pending->send(ok_envelope(nullptr));
    } else if (command == "plugin:window|start_dragging") {
        GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
        gint x = 0;
        gint y = 0;
        gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
        gtk_window_begin_move_drag(main_window_, 1, x, y, GDK_CURRENT_TIME);
        pending->send(ok_envelope(nullptr));
    } else if (command == "plugin:notification|is_permission_granted") {
        pending->send(ok_envelope(true));
    } else if (command == "plugin:notification|request_permission") {
        pending->send(ok_envelope("granted"));
    } else if (command == "plugin:notification|notify") {
        const nlohmann::json& options = member(args, "options").is_object() ? member(args, "options") : args;
        // libnotify blocks on the session bus: off the main loop, on the shell's own thread.
        blocking_calls_.post([this, title = text_member(options, "title"), body = text_member(options, "body"), pending] {
            notify(title, body);
            pending->send(ok_envelope(nullptr));
        });
    } else if (command == "plugin:dialog|open") {
        open_file_dialog(member(args, "options"), std::move(pending));
    } else {
        pending->send(error_text_envelope("Command " + command + " not allowed by ACL"));
    }
}

// The open-file or folder picker: replies the chosen path, the list of paths
// with `multiple`, or null when cancelled. `filters` limit the files shown.
void DesktopShell::open_file_dialog(const nlohmann::json& options, std::shared_ptr<PendingReply> pending) {
    const bool directory = member(options, "directory").is_boolean() && member(options, "directory").get<bool>();
    const bool multiple = member(options, "multiple").is_boolean() && member(options, "multiple").get<bool>();
    const std::string title = text_member(options, "title");
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.empty() ? nullptr : title.c_str(), main_window_,
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple);
    const std::string default_path = text_member(options, "defaultPath");
    if (!default_path.empty()) {
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), default_path.c_str());
    }
    // The chooser takes ownership of each filter's floating reference.
    for (const FileDialogFilter& entry : file_dialog_filters(options)) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, entry.name.empty() ? nullptr : entry.name.c_str());
        for (const std::string& pattern : entry.patterns) {
            gtk_file_filter_add_pattern(filter, pattern.c_str());
        }
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
    }
    struct DialogState {
        std::shared_ptr<PendingReply> pending;
        bool multiple;
    };
    auto* state = new DialogState{std::move(pending), multiple};
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer raw) {
                         std::unique_ptr<DialogState> owned(static_cast<DialogState*>(raw));
                         nlohmann::json chosen = nullptr;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             nlohmann::json paths = nlohmann::json::array();
                             GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
                             for (GSList* file = files; file != nullptr; file = file->next) {
                                 paths.push_back(error::display_text(static_cast<const char*>(file->data)));
                             }
                             g_slist_free_full(files, g_free);
                             chosen = owned->multiple ? paths : (paths.empty() ? nlohmann::json() : paths[0]);
                         }
                         owned->pending->send(ok_envelope(chosen));
                         g_object_unref(native);
                     }),
                     state);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace velmor::shell
