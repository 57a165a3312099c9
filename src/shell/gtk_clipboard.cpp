#include "shell/gtk_clipboard.hpp"

#include <chrono>
#include <future>

#include <gtk/gtk.h>

#include "logging/log.hpp"
#include "shell/shell_internal.hpp"
#include "vault/secret_bytes.hpp"

namespace velmor::shell {
namespace {

// A main loop that does not answer within this time is stopping: the call is
// given up as refused rather than waited for forever.
constexpr auto kMainLoopWait = std::chrono::seconds(5);

enum TargetInfo : guint { kText = 0, kPasswordHint = 1 };

// The hint target and its data follow KDE Klipper's convention, which other
// clipboard managers read too.
const GtkTargetEntry kTargets[] = {
    {const_cast<gchar*>("UTF8_STRING"), 0, kText},
    {const_cast<gchar*>("text/plain;charset=utf-8"), 0, kText},
    {const_cast<gchar*>("TEXT"), 0, kText},
    {const_cast<gchar*>("STRING"), 0, kText},
    {const_cast<gchar*>("x-kde-passwordManagerHint"), 0, kPasswordHint},
};
constexpr std::string_view kPasswordHintData = "secret";

// Everything here lives on the main loop; the public calls only post to it.
class ConcealedClipboard final : public platform::Clipboard {
public:
    ConcealedClipboard() = default;
    ConcealedClipboard(const ConcealedClipboard&) = delete;
    ConcealedClipboard& operator=(const ConcealedClipboard&) = delete;

    // GTK holds `this` in two signal handlers and in the owner object's data:
    // they are let go on the main loop before the object goes, or a late
    // owner change or paste request would reach freed memory. While another
    // thread runs the loop the destructor waits for it; a loop that does not
    // answer in time is stopping and dispatches nothing more.
    ~ConcealedClipboard() override {
        if (clipboard_ == nullptr) return;
        auto detach = [clipboard = clipboard_, owner = owner_, self = static_cast<gpointer>(this)] {
            g_signal_handlers_disconnect_by_data(clipboard, self);
            if (GApplication* application = g_application_get_default()) {
                g_signal_handlers_disconnect_by_data(application, self);
            }
            if (gtk_clipboard_get_owner(clipboard) == owner) gtk_clipboard_clear(clipboard);
            g_object_set_data(owner, "velmor-clipboard", nullptr);
            g_object_unref(owner);
        };
        // On the main loop's own thread, or once no thread runs it (after
        // quit), the work is done here; else the running loop does it.
        if (GMainContext* context = g_main_context_default(); g_main_context_acquire(context)) {
            detach();
            g_main_context_release(context);
            return;
        }
        auto done = std::make_shared<std::promise<void>>();
        auto finished = done->get_future();
        post_to_main_loop([detach, done] {
            detach();
            done->set_value();
        });
        (void)finished.wait_for(kMainLoopWait);
    }

    std::optional<std::uint64_t> write_concealed_text(std::string_view text) override {
        return on_main_loop<std::optional<std::uint64_t>>(
            [this, secret = std::make_shared<vault::SecretBytes>(vault::SecretBytes::copy_of(text))] {
                return write(std::move(*secret));
            },
            std::nullopt);
    }
    bool clear_if_unchanged(std::uint64_t count) override {
        return on_main_loop<bool>([this, count] { return count == count_ && owned() && (clear_owned(), true); },
                                  false);
    }
    void clear() override {
        (void)on_main_loop<bool>([this] { return owned() && (clear_owned(), true); }, false);
    }

private:
    template <class T, class Work>
    T on_main_loop(Work work, T given_up) {
        auto result = std::make_shared<std::promise<T>>();
        auto future = result->get_future();
        post_to_main_loop([this, result, work = std::move(work)]() mutable {
            attach();
            result->set_value(work());
        });
        if (future.wait_for(kMainLoopWait) != std::future_status::ready) return given_up;
        return future.get();
    }

    // Once, on the main loop: the selection, our owner object, and the signals
    // that raise the count (another owner) and clear at quit.
    void attach() {
        if (clipboard_ != nullptr) return;
        clipboard_ = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        owner_ = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
        g_signal_connect(clipboard_, "owner-change", G_CALLBACK(+[](::GtkClipboard*, GdkEvent*, gpointer self) {
                             static_cast<ConcealedClipboard*>(self)->owner_changed();
                         }),
                         this);
        if (GApplication* application = g_application_get_default()) {
            g_signal_connect(application, "shutdown", G_CALLBACK(+[](GApplication*, gpointer self) {
                                 auto* clipboard = static_cast<ConcealedClipboard*>(self);
                                 if (clipboard->owned()) clipboard->clear_owned();
                             }),
                             this);
        }
    }

    std::optional<std::uint64_t> write(vault::SecretBytes secret) {
        if (!gtk_clipboard_set_with_owner(clipboard_, kTargets, G_N_ELEMENTS(kTargets), &ConcealedClipboard::provide,
                                          &ConcealedClipboard::let_go, owner_)) {
            if (owned()) clear_owned();
            return std::nullopt;
        }
        g_object_set_data(owner_, "velmor-clipboard", this);
        secret_ = std::move(secret);  // the old copy, if any, is wiped here
        return ++count_;
    }

    bool owned() const { return gtk_clipboard_get_owner(clipboard_) == owner_; }
    void clear_owned() {
        gtk_clipboard_clear(clipboard_);  // calls let_go, which wipes our copy
    }

    // Our own write reports an owner change too; only another owner counts.
    void owner_changed() {
        if (!owned()) {
            ++count_;
            secret_.release();
        }
    }

    static void provide(::GtkClipboard*, GtkSelectionData* selection, guint info, gpointer owner) {
        auto* self = static_cast<ConcealedClipboard*>(g_object_get_data(G_OBJECT(owner), "velmor-clipboard"));
        if (self == nullptr) return;
        if (info == kPasswordHint) {
            gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                                   reinterpret_cast<const guchar*>(kPasswordHintData.data()),
                                   static_cast<gint>(kPasswordHintData.size()));
            return;
        }
        gtk_selection_data_set_text(selection, self->secret_.c_str(), static_cast<gint>(self->secret_.size()));
    }

    // GTK lets go of our data: cleared by us, or taken by another program.
    static void let_go(::GtkClipboard*, gpointer owner) {
        auto* self = static_cast<ConcealedClipboard*>(g_object_get_data(G_OBJECT(owner), "velmor-clipboard"));
        if (self != nullptr) self->secret_.release();
    }

    ::GtkClipboard* clipboard_ = nullptr;
    GObject* owner_ = nullptr;  // ours until the destructor lets it go on the main loop
    vault::SecretBytes secret_;
    std::uint64_t count_ = 0;
};

}  // namespace

std::shared_ptr<platform::Clipboard> make_gtk_clipboard() { return std::make_shared<ConcealedClipboard>(); }

}  // namespace velmor::shell
