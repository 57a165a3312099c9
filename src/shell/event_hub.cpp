/*
 * Carries events from the emitting threads to the page views. emit queues under the lock and posts
 * a drain, which delivers to ready views and holds events for the others until set_ready releases
 * them. The lock covers just the queue and its flag, so the calls that touch views_ must run on
 * the thread where post_ runs its tasks.
 */
#include "shell/event_hub.hpp"

#include <utility>

#include "logging/log.hpp"

namespace velmor::shell {

EventHub::EventHub(Post post, Deliver deliver) : post_(std::move(post)), deliver_(std::move(deliver)) {}

void EventHub::emit(std::string name, std::string payload_json) {
    bool schedule = false;
    {
        const std::lock_guard lock(queue_mutex_);
        queue_.push_back({std::move(name), std::move(payload_json)});
        // Three emits before the drain runs post one task, which takes all three events.
        schedule = !std::exchange(drain_scheduled_, true);
    }
    // One drain task at a time: it takes everything queued before it runs, so
    // the order of the queue is the order of delivery.
    if (schedule) {
        post_([this] { drain(); });
    }
}

void EventHub::drain() {
    std::deque<PageEvent> events;
    {
        const std::lock_guard lock(queue_mutex_);
        events.swap(queue_);
        // Cleared under the same lock as the swap, so an event queued afterwards posts a new drain
        // instead of being stranded.
        drain_scheduled_ = false;
    }
    for (const PageEvent& event : events) {
        for (auto& [view, state] : views_) {
            if (state.ready) {
                deliver_(view, event);
            } else {
                hold(state, event);
            }
        }
    }
}

void EventHub::hold(ViewState& state, const PageEvent& event) {
    // Making room before the append keeps the held list within kMaxHeldPerView.
    if (state.held.size() >= kMaxHeldPerView) {
        logging::warn("velmor_one_lib::shell", "page not ready: dropped the oldest held event",
                      {{"event", state.held.front().name}});
        state.held.pop_front();
    }
    state.held.push_back(event);
}

void EventHub::add_view(ViewId view) { views_.try_emplace(view); }

void EventHub::remove_view(ViewId view) { views_.erase(view); }

void EventHub::set_ready(ViewId view, bool ready) {
    const auto it = views_.find(view);
    if (it == views_.end()) {
        return;
    }
    ViewState& state = it->second;
    if (!ready) {
        state.ready = false;
        return;
    }
    // A repeated ready signal changes nothing.
    if (state.ready) {
        return;
    }
    state.ready = true;
    // Held events are older than anything still in the queue: they go first.
    std::deque<PageEvent> held;
    held.swap(state.held);
    for (const PageEvent& event : held) {
        deliver_(view, event);
    }
}

std::size_t EventHub::held_events(ViewId view) const {
    const auto it = views_.find(view);
    return it == views_.end() ? 0 : it->second.held.size();
}

}  // namespace velmor::shell
