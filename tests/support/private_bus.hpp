// A message bus of a test's own, and services on it that answer as desktop
// services would (a file manager, a notification server).
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

using GVariant = struct _GVariant;

namespace velmor::test_support {

// A private dbus-daemon listening in `folder`, with no service files, so
// nothing is ever activated. Stopped when the object goes.
class PrivateBus {
public:
    explicit PrivateBus(const std::string& folder);
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Empty when the daemon did not start.
    [[nodiscard]] const std::string& address() const { return address_; }

private:
    std::string address_;
    pid_t pid_ = 0;
};

// Owns `bus_name` on the bus at `address` and answers the methods of one
// interface (described by `introspection_xml`) at `object_path`, on a thread
// of its own. The handler gets the method name and its parameters and returns
// the reply tuple (a floating reference), or nullptr for an empty reply.
class FakeBusService {
public:
    using Handler = std::function<GVariant*(const std::string& method, GVariant* parameters)>;

    FakeBusService(const std::string& address, const std::string& bus_name, const std::string& object_path,
                   const std::string& introspection_xml, Handler handler);
    ~FakeBusService();
    FakeBusService(const FakeBusService&) = delete;
    FakeBusService& operator=(const FakeBusService&) = delete;

    // The name is owned and the object registered.
    [[nodiscard]] bool ready() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace velmor::test_support
