/*
 * Starts a dbus-daemon for a test and puts scripted services on it. PrivateBus writes the
 * configuration, launches the daemon and keeps the address and pid it prints; a FakeBusService
 * then connects to that address. The service is set up on the constructing thread, after which its
 * own thread runs the main loop and calls the handler. Destruction goes the other way: the loop
 * ends and the thread is joined before any GLib object is released.
 */
#include "support/private_bus.hpp"

#include <gio/gio.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

namespace velmor::test_support {

PrivateBus::PrivateBus(const std::string& folder) {
    const std::string config = folder + "/bus.conf";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // daemon reads it. The folder goes into the XML and the shell command as it stands, so its
    // path must be plain, without spaces or markup.
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:dir=" << folder
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>";
    const std::string command =
        "/usr/bin/dbus-daemon --config-file=" + config + " --fork --print-address=1 --print-pid=1";
    // With --fork the launched process exits once the daemon runs in the background, so pclose
    // does not wait for the daemon's whole life.
    FILE* output = ::popen(command.c_str(), "r");
    if (output == nullptr) return;
    char line[512];
    // The address comes on the first line and the pid on the second. Without output they keep
    // their defaults, an empty string and 0.
    if (std::fgets(line, sizeof line, output) != nullptr) address_ = std::string(line, std::strcspn(line, "\n"));
    if (std::fgets(line, sizeof line, output) != nullptr) pid_ = std::atoi(line);
    ::pclose(output);
}

PrivateBus::~PrivateBus() {
    // A pid of 0 would send the signal to the test's own process group.
    if (pid_ > 0) ::kill(pid_, SIGTERM);
}

// Lives on the heap at a fixed address, because GIO and the loop thread both hold pointers to it.
// The fields are filled in before the thread starts, so ready() can read its flag without a lock.
struct FakeBusService::Impl {
    Handler handler;
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = nullptr;
    GDBusConnection* connection = nullptr;
    GDBusNodeInfo* node = nullptr;
    guint registration = 0;
    bool ready = false;
    std::thread thread;

    // Runs on the loop thread, so state that a handler shares with the test needs its own locking.
    static void handle(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
        GVariant* reply = static_cast<Impl*>(self)->handler(method, parameters);
        // This call takes over both the floating reply and the invocation, so neither is
        // unreferenced here.
        g_dbus_method_invocation_return_value(invocation, reply);
    }
};

FakeBusService::FakeBusService(const std::string& address, const std::string& bus_name,
                               const std::string& object_path, const std::string& introspection_xml,
                               Handler handler)
    : impl_(std::make_unique<Impl>()) {
    Impl& impl = *impl_;
    impl.handler = std::move(handler);
    // GIO delivers method calls to the context that is thread-default when the object is
    // registered. Without this push they would go to the global default context, which the
    // service's thread does not run.
    g_main_context_push_thread_default(impl.context);
    impl.connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (impl.connection != nullptr) {
        impl.node = g_dbus_node_info_new_for_xml(introspection_xml.c_str(), nullptr);
        static const GDBusInterfaceVTable vtable{&Impl::handle, nullptr, nullptr, {}};
        if (impl.node != nullptr) {
            // Only the first interface in the XML is registered, so the XML must describe at least
            // one.
            impl.registration = g_dbus_connection_register_object(impl.connection, object_path.c_str(),
                                                                  impl.node->interfaces[0], &vtable, &impl,
                                                                  nullptr, nullptr);
        }
        // The name is requested after the object is registered, so a client that sees the name
        // appear can already call the object.
        GVariant* owned = g_dbus_connection_call_sync(
            impl.connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", bus_name.c_str(), 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
            nullptr);
        impl.ready = owned != nullptr && impl.registration > 0;
        if (owned != nullptr) g_variant_unref(owned);
    }
    g_main_context_pop_thread_default(impl.context);
    impl.loop = g_main_loop_new(impl.context, FALSE);
    // The thread starts even when the connection failed, so the destructor can quit and join in
    // either case.
    impl.thread = std::thread([&impl] {
        g_main_context_push_thread_default(impl.context);
        g_main_loop_run(impl.loop);
        g_main_context_pop_thread_default(impl.context);
    });
}

FakeBusService::~FakeBusService() {
    Impl& impl = *impl_;
    // Quit from inside the loop: a quit made before the thread has entered
    // g_main_loop_run would be forgotten and the join would never end.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit, [](gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return gboolean{G_SOURCE_REMOVE}; },
        impl.loop, nullptr);
    g_source_attach(quit, impl.context);
    g_source_unref(quit);
    // After the join no handler can be running, so the connection and the object may be taken
    // down.
    impl.thread.join();
    if (impl.connection != nullptr) {
        if (impl.registration > 0) g_dbus_connection_unregister_object(impl.connection, impl.registration);
        g_dbus_connection_close_sync(impl.connection, nullptr, nullptr);
        g_object_unref(impl.connection);
    }
    if (impl.node != nullptr) g_dbus_node_info_unref(impl.node);
    g_main_loop_unref(impl.loop);
    g_main_context_unref(impl.context);
}

bool FakeBusService::ready() const { return impl_->ready; }

}  // namespace velmor::test_support
