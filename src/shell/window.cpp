// The main window, its web view, the app scheme, navigation rules and automation.
#include <chrono>
#include <future>
#include <string>

#include <libsoup/soup.h>

#include "assets/serve.hpp"
#include "logging/log.hpp"
#include "shell/shell_internal.hpp"
#include "shell/script_engine.hpp"
#include "shell_core/start_page.hpp"
#include "state/app_state.hpp"
#include "support/paths.hpp"

namespace velmor::shell {
namespace {

// The page's index.html carries the start hints of the settings at the
// moment it is served; --empty-page adds the one-line page of the benchmark.
assets::AssetResponse answer_scheme_request(const DesktopShell& shell, std::string_view uri) {
    // Both conditions are needed: without the option, this URL goes to the asset table like any
    // other.
    if (shell.options().empty_page && uri == shell_core::kEmptyPageUrl) {
        assets::AssetResponse empty_page;
        empty_page.content_type = "text/html";
        empty_page.body = std::string(shell_core::kEmptyPage);
        return empty_page;
    }
    const AppContext& context = shell.context();
    assets::AssetResponse answer = assets::serve_app_asset(*context.assets, context.config.csp, uri);
    // Tests the path the lookup reports as answered, not the requested URI, so whatever request
    // ends at index.html gets the hints. The settings are read anew for each such answer, so a
    // reload picks up changes.
    if (answer.answered_path == "/index.html") {
        answer.body = shell_core::with_start_hints(std::move(answer.body),
                                                   shell_core::start_hints(settings::snapshot(shell.state())));
    }
    return answer;
}

// Answers one request for the app scheme from memory: the body becomes a stream, and the status,
// type and headers go onto a response around it. `self` is the shell that create_web_view passed
// when it registered the scheme.
void serve_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    assets::AssetResponse answer =
        answer_scheme_request(*static_cast<DesktopShell*>(self), webkit_uri_scheme_request_get_uri(request));
    // WebKit reads the stream after this function has returned, so the body moves to the heap and
    // is deleted with the last reference to the bytes. The pointer is taken after the move because
    // a short string keeps its characters inside the object itself.
    auto* body = new std::string(std::move(answer.body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer owned) { delete static_cast<std::string*>(owned); }, body);
    const GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    const gint64 length = static_cast<gint64>(g_bytes_get_size(bytes));
    // The stream holds its own reference to the bytes; only ours is dropped here.
    g_bytes_unref(bytes);
    const GRef<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), length));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), answer.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : answer.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

bool is_web_link(std::string_view uri) { return uri.starts_with("https://") || uri.starts_with("http://"); }

// Navigation stays on the app's own pages; a user's click on a web link opens
// the default browser instead.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer self) {
    // FALSE leaves responses to WebKit's default handling. They must return before the cast below,
    // which is valid only for navigation and new-window decisions.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        return FALSE;
    }
    const auto* shell = static_cast<DesktopShell*>(self);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // Only a navigation inside the view may proceed. A request for a new window fails this test
    // even for an app page and falls through to the refusal below.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        shell_core::is_app_page(shell->context().config, uri)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // The view stays where it is in every remaining case. For example, a clicked https link is
    // ignored here and opened in the browser, while the same address set by a script without a
    // click is only logged.
    webkit_policy_decision_ignore(decision);
    // Other schemes, such as file:, are not handed to the desktop even when the user clicked them.
    if (is_web_link(uri) && webkit_navigation_action_is_user_gesture(action)) {
        GError* raw_error = nullptr;
        GAppLaunchContext* launch = g_app_launch_context_new();
        // Changes only the environment of the program about to be launched; this process and its
        // web processes keep the tuned values.
        keep_script_engine_tuning_out(launch);
        const gboolean launched = g_app_info_launch_default_for_uri(uri.c_str(), launch, &raw_error);
        g_object_unref(launch);
        if (!launched) {
            const GErrorPtr error(raw_error);
            logging::warn(kLogTarget, "could not open the link in the browser", {{"error", std::string(error->message)}});
        }
    } else {
        logging::warn(kLogTarget, "navigation away from the app refused");
    }
    return TRUE;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer raw) {
    auto* entry = static_cast<WebViewEntry*>(raw);
    entry->shell->handle_script_message(*entry, message, reply);
    return TRUE;  // the reply is kept and sent later
}

}  // namespace

// Builds the window, then its view, and loads the page last: create_web_view has connected the
// signals by then, so the first load already passes through decide_policy and the load-changed
// handler.
void DesktopShell::create_main_window() {
    const shell_core::WindowSpec& spec = context_.config.main_window;
    GtkWidget* window = gtk_application_window_new(application_.get());
    main_window_ = GTK_WINDOW(window);
    gtk_window_set_title(main_window_, std::string(spec.title).c_str());
    gtk_window_set_default_size(main_window_, spec.width, spec.height);
    GdkGeometry minimum{};
    minimum.min_width = spec.min_width;
    minimum.min_height = spec.min_height;
    // With GDK_HINT_MIN_SIZE only the two minimum fields are read; the zeros in the rest of the
    // structure set no limit.
    gtk_window_set_geometry_hints(main_window_, nullptr, &minimum, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(main_window_, spec.centered ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
    gtk_window_set_resizable(main_window_, spec.resizable);
    gtk_window_set_decorated(main_window_, spec.decorations);
    if (theme_has_app_icon()) {
        // By name, the theme can supply the size that each place needs; the embedded image is the
        // fallback, and if it cannot be loaded the window simply gets no icon of its own.
        gtk_window_set_icon_name(main_window_, kIconName);
    } else if (GdkPixbuf* icon = gdk_pixbuf_new_from_resource("/ai/velmor/one/32x32.png", nullptr)) {
        gtk_window_set_icon(main_window_, icon);
        g_object_unref(icon);
    }
    // Closing "main" hides it: the process, the tray and running jobs live on.
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer) -> gboolean {
                         gtk_widget_hide(widget);
                         // TRUE stops GTK's default handler, which would destroy the window and
                         // leave main_window_ and the view pointer in views_ dangling.
                         return TRUE;
                     }),
                     nullptr);
    WebKitWebView* view = create_web_view(std::string(spec.label));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    load_start_page(view);
    if (spec.visible) {
        // Shows the view along with the window. When the spec says not visible, the page has still
        // been told to load.
        gtk_widget_show_all(window);
    }
}

// The first call builds the web context and later calls share it. The returned view still carries
// its floating reference, which the caller hands over by adding it to a container; views_ keeps
// only a plain pointer.
WebKitWebView* DesktopShell::create_web_view(const std::string& label) {
    if (!web_context_) {
        // The web view's caches and storage live in the program's own folders,
        // which the cleaning rules and the safety policy already leave alone;
        // WebKit's default would be a folder named after the program in the
        // user's cache folder, which a cache cleanup would offer.
        const std::string data_dir = support::app_data_dir() + "/WebKit";
        const std::string cache_dir = support::app_cache_dir() + "/WebKit";
        WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
            "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
        web_context_.reset(webkit_web_context_new_with_website_data_manager(data_manager));
        g_object_unref(data_manager);
        // `this` is passed without a destroy notify, so the shell must outlive any request made
        // through this context.
        webkit_web_context_register_uri_scheme(web_context_.get(), std::string(assets::kAppScheme).c_str(),
                                               serve_scheme_request, this, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_.get());
        // Marked secure, the scheme does not count as mixed content beside https; marked
        // CORS-enabled, it can take part in cross-origin requests under the usual CORS checks.
        webkit_security_manager_register_uri_scheme_as_secure(security, std::string(assets::kAppScheme).c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(assets::kAppScheme).c_str());
        if (options_.automation) {
            enable_automation(web_context_.get());
        }
    }
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Injected at document start, so the runtime is in place before any of the page's own scripts
    // run, in subframes as well as the top frame.
    WebKitUserScript* script = webkit_user_script_new(std::string(runtime_script()).c_str(),
                                                      WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // The context, the content manager and the automation flag can be set only at construction,
    // which is why they are prepared first and passed here instead of through setters.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(),
                                              "user-content-manager", content, "is-controlled-by-automation",
                                              options_.automation ? TRUE : FALSE, nullptr));
    g_object_unref(content);  // the view holds it
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
#ifdef VELMOR_DEV_SERVER_URL
    webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
    // Each entry is allocated on its own because the signal handlers keep its address; entries
    // stored directly in the vector would move when it grows.
    views_.push_back(std::make_unique<WebViewEntry>(WebViewEntry{this, view, label}));
    connect_view_signals(*views_.back());
    // Registered after connect_view_signals, so no message can arrive before a handler is
    // connected to receive it.
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content, std::string(kMessageHandlerName).c_str(), nullptr);
    return view;
}

void DesktopShell::connect_view_signals(WebViewEntry& entry) {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(entry.view);
    // The part after "::" limits the handler to messages sent under this name, so it must match
    // the name create_web_view registers.
    const std::string signal = "script-message-with-reply-received::" + std::string(kMessageHandlerName);
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_script_message), &entry);
    g_signal_connect(entry.view, "decide-policy", G_CALLBACK(decide_policy), this);
    // The view's address is its id in the event hub; reset_page makes the same cast, so both reach
    // the same entry.
    events_.add_view(reinterpret_cast<ViewId>(entry.view));
    // A new document is not ready for events until its runtime subscribes.
    g_signal_connect(entry.view, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent load, gpointer raw) {
                         // Committed is the point where the new document replaces the old one. A
                         // load that fails earlier leaves the old page in place, still able to
                         // receive events.
                         if (load == WEBKIT_LOAD_COMMITTED) {
                             static_cast<WebViewEntry*>(raw)->shell->reset_page(view);
                         }
                     }),
                     &entry);
    g_signal_connect(entry.view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
                         logging::error(kLogTarget, "web process ended; reloading the page");
                         // The reload commits a new document, which takes the view through
                         // reset_page like any other navigation.
                         webkit_web_view_reload(view);
                     }),
                     nullptr);
    if (options_.automation) {
        // An automation session closing its view ends the program it started.
        // Otherwise the signal stays unhandled, so a page's window.close() does nothing.
        g_signal_connect(entry.view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer raw) {
                             static_cast<DesktopShell*>(raw)->quit();
                         }),
                         this);
    }
}

// Only ever withdraws readiness; events emitted from here on wait in the hub until the new page
// reports ready.
void DesktopShell::reset_page(WebKitWebView* view) { events_.set_ready(reinterpret_cast<ViewId>(view), false); }

void DesktopShell::load_start_page(WebKitWebView* view) {
    // The empty page's URL is answered by answer_scheme_request under the same option, so the two
    // choices must stay in step.
    const std::string url = options_.empty_page ? std::string(shell_core::kEmptyPageUrl) : context_.config.start_url;
    logging::info(kLogTarget, "loading the front end", {{"url", url}});
    webkit_web_view_load_uri(view, url.c_str());
}

void DesktopShell::enable_automation(WebKitWebContext* web_context) {
    // WebKit lets only one context in a process accept automation, which fits the single context
    // that all views share.
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                         // The driver compares this name and version with the capabilities a test
                         // session asks for, so a change here must be matched in the tests'
                         // configuration.
                         WebKitApplicationInfo* info = webkit_application_info_new();
                         webkit_application_info_set_name(info, "velmor one");
                         webkit_application_info_set_version(info, 1, 2, 0);
                         webkit_automation_session_set_application_info(session, info);
                         webkit_application_info_unref(info);
                         // The session drives the real main view rather than a new one.
                         g_signal_connect(session, "create-web-view",
                                          G_CALLBACK(+[](WebKitAutomationSession*, gpointer raw) -> WebKitWebView* {
                                              auto* shell = static_cast<DesktopShell*>(raw);
                                              shell->show_main_window();
                                              // WebKit expects a view built with
                                              // is-controlled-by-automation set; create_web_view
                                              // does that under the same option that enables this
                                              // handler.
                                              return shell->main_view();
                                          }),
                                          self);
                     }),
                     this);
}

// Finds the view by its configured label; null until create_main_window has added it. The caller
// gets a borrowed pointer.
WebKitWebView* DesktopShell::main_view() const {
    for (const auto& entry : views_) {
        if (entry->label == context_.config.main_window.label) {
            return entry->view;
        }
    }
    return nullptr;
}

// Gives no value when there is no main window, and false when the main loop does not answer within
// five seconds.
std::optional<bool> DesktopShell::main_window_focused() {
    const auto ask = [this]() -> std::optional<bool> {
        if (main_window_ == nullptr) {
            return std::nullopt;
        }
        return gtk_window_is_active(main_window_) != FALSE;
    };
    // On the main loop's own thread the question is answered directly: waiting there would block
    // the very loop that has to run the posted task.
    if (g_main_context_is_owner(g_main_context_default())) {
        return ask();
    }
    // The answer comes from the main loop; the caller (a job's thread) waits.
    auto answer = std::make_shared<std::promise<std::optional<bool>>>();
    std::future<std::optional<bool>> future = answer->get_future();
    // The promise is shared with the task because the caller may time out and return first; a late
    // answer then still has somewhere to go.
    post_to_main_loop([answer, ask] { answer->set_value(ask()); });
    if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        return false;  // no answer: treated as not focused
    }
    return future.get();
}

}  // namespace velmor::shell
