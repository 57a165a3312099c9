// Events from the back end to the pages: emitted from any thread, carried to
// the main loop in one FIFO, and delivered to every web view in emission
// order; a view's events wait while its page is not ready.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace velmor::shell {

using ViewId = std::uintptr_t;

struct PageEvent {
    std::string name;
    std::string payload_json;
};

class EventHub {
public:
    // `post` schedules a task on the main loop (from any thread); `deliver`
    // runs on the main loop and hands one event to one view's page.
    using Post = std::function<void(std::function<void()>)>;
    using Deliver = std::function<void(ViewId, const PageEvent&)>;

    // Events held for a page that is not ready; beyond this the oldest is dropped.
    static constexpr std::size_t kMaxHeldPerView = 10000;

    EventHub(Post post, Deliver deliver);

    // Any thread.
    void emit(std::string name, std::string payload_json);

    // Main loop only.
    void add_view(ViewId view);
    void remove_view(ViewId view);
    // A page being replaced (navigation, reload) is not ready until it says so.
    void set_ready(ViewId view, bool ready);
    [[nodiscard]] std::size_t held_events(ViewId view) const;

private:
    struct ViewState {
        bool ready = false;
        std::deque<PageEvent> held;
    };

    void drain();
    void hold(ViewState& state, const PageEvent& event);

    Post post_;
    Deliver deliver_;
    std::mutex queue_mutex_;  // guards queue_ and drain_scheduled_
    std::deque<PageEvent> queue_;
    bool drain_scheduled_ = false;
    std::map<ViewId, ViewState> views_;  // main loop only
};

}  // namespace velmor::shell
