/*
 * Drives EventHub with recorders in place of its two callbacks: the one that posts a task to the
 * main loop and the one that hands an event to a view. An emitted event waits for the drain task
 * kept in FakeLoop::tasks; run_pending runs it, and the event then lands in FakeLoop::delivered
 * or, while its view is not ready, stays held in the hub. The tests step that path by hand and
 * look at delivered and held_events in between, so the order of emit, set_ready and run_pending is
 * what each of them is about.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/event_hub.hpp"

namespace velmor::shell {
namespace {

// A main loop stand-in: posted tasks run when the test says so.
struct FakeLoop {
    // Guards tasks alone, which emitting threads append to. delivered needs no lock, since
    // deliveries come out of run_pending and set_ready, both called on the test's own thread.
    std::mutex mutex;
    std::vector<std::function<void()>> tasks;
    std::map<ViewId, std::vector<std::string>> delivered;

    EventHub hub{[this](std::function<void()> task) {
                     const std::lock_guard lock(mutex);
                     tasks.push_back(std::move(task));
                 },
                 [this](ViewId view, const PageEvent& event) {
                     delivered[view].push_back(event.name + " " + event.payload_json);
                 }};

    void run_pending() {
        // The batch is taken under the lock but run after its release: a task that made the hub
        // post again would otherwise lock the same non-recursive mutex twice. Tasks posted
        // meanwhile wait for the next call.
        std::vector<std::function<void()>> batch;
        {
            const std::lock_guard lock(mutex);
            batch.swap(tasks);
        }
        for (auto& task : batch) {
            task();
        }
    }
};

constexpr ViewId kMain = 1;
constexpr ViewId kOther = 2;

TEST(EventHub, DeliversToEveryReadyViewInEmissionOrderWithOneDrainTask) {
    FakeLoop loop;
    loop.hub.add_view(kMain);
    loop.hub.add_view(kOther);
    loop.hub.set_ready(kMain, true);
    loop.hub.set_ready(kOther, true);
    loop.hub.emit("velmor://job-progress", R"({"n":1})");
    loop.hub.emit("velmor://job-progress", R"({"n":2})");
    loop.hub.emit("velmor://job-finished", R"({"n":3})");
    // Three emits but one task: a drain that is posted and has not run yet covers the later events
    // too.
    EXPECT_EQ(loop.tasks.size(), 1U);
    EXPECT_TRUE(loop.delivered.empty());  // nothing before the main loop runs
    loop.run_pending();
    const std::vector<std::string> expected{R"(velmor://job-progress {"n":1})", R"(velmor://job-progress {"n":2})",
                                            R"(velmor://job-finished {"n":3})"};
    EXPECT_EQ(loop.delivered[kMain], expected);
    EXPECT_EQ(loop.delivered[kOther], expected);
}

TEST(EventHub, HoldsEventsUntilThePageIsReadyThenSendsThemFirst) {
    FakeLoop loop;
    loop.hub.add_view(kMain);
    loop.hub.emit("a", "1");
    loop.run_pending();
    EXPECT_TRUE(loop.delivered[kMain].empty());
    EXPECT_EQ(loop.hub.held_events(kMain), 1U);
    loop.hub.emit("b", "2");  // queued, not yet drained, when the page becomes ready
    loop.hub.set_ready(kMain, true);
    loop.run_pending();
    // "a" was already held and "b" still queued when the page became ready, so they come from two
    // places and must still arrive in emission order.
    EXPECT_EQ(loop.delivered[kMain], (std::vector<std::string>{"a 1", "b 2"}));
    EXPECT_EQ(loop.hub.held_events(kMain), 0U);
}

TEST(EventHub, AReloadedPageWaitsAgain) {
    FakeLoop loop;
    loop.hub.add_view(kMain);
    loop.hub.set_ready(kMain, true);
    loop.hub.set_ready(kMain, false);
    loop.hub.emit("velmor://navigate", R"({"route":"/clean/smart","start":"smart_clean"})");
    loop.run_pending();
    EXPECT_TRUE(loop.delivered[kMain].empty());
    loop.hub.set_ready(kMain, true);
    // Nothing ran the loop in between: set_ready itself delivers what was held.
    EXPECT_EQ(loop.delivered[kMain].size(), 1U);
    loop.hub.set_ready(kMain, true);  // a second "ready" repeats nothing
    EXPECT_EQ(loop.delivered[kMain].size(), 1U);
}

TEST(EventHub, DropsTheOldestBeyondTheHoldLimit) {
    FakeLoop loop;
    loop.hub.add_view(kMain);
    // Two events more than the limit: numbers 0 and 1 are dropped, which leaves 2 at the front and
    // kMaxHeldPerView + 1 at the back.
    for (std::size_t i = 0; i < EventHub::kMaxHeldPerView + 2; ++i) {
        loop.hub.emit("e", std::to_string(i));
    }
    loop.run_pending();
    EXPECT_EQ(loop.hub.held_events(kMain), EventHub::kMaxHeldPerView);
    loop.hub.set_ready(kMain, true);
    EXPECT_EQ(loop.delivered[kMain].front(), "e 2");
    EXPECT_EQ(loop.delivered[kMain].back(), std::string("e ").append(std::to_string(EventHub::kMaxHeldPerView + 1)));
}

TEST(EventHub, KeepsEachThreadsOrderWhenManyThreadsEmit) {
    FakeLoop loop;
    loop.hub.add_view(kMain);
    loop.hub.set_ready(kMain, true);
    constexpr int kThreads = 4;
    constexpr int kPerThread = 500;
    std::vector<std::thread> emitters;
    for (int t = 0; t < kThreads; ++t) {
        emitters.emplace_back([&loop, t] {
            for (int i = 0; i < kPerThread; ++i) {
                loop.hub.emit(std::string("t").append(std::to_string(t)), std::to_string(i));
            }
        });
    }
    // With the emitters joined first, all 4 * 500 = 2000 events are in the hub before the single
    // run_pending.
    for (std::thread& emitter : emitters) {
        emitter.join();
    }
    loop.run_pending();
    const auto& delivered = loop.delivered[kMain];
    ASSERT_EQ(delivered.size(), static_cast<std::size_t>(kThreads * kPerThread));
    // Threads may interleave, so only the order within one thread is checked: its counter starts
    // at 0 and must match each number in turn. Together with the size check this shows a lost,
    // repeated or swapped event.
    std::map<std::string, int> next;
    for (const std::string& line : delivered) {
        const std::string thread = line.substr(0, line.find(' '));
        EXPECT_EQ(std::stoi(line.substr(line.find(' ') + 1)), next[thread]++) << line;
    }
}

}  // namespace
}  // namespace velmor::shell
