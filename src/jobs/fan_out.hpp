// The data-parallel stages of a job: items handed out one at a time to the
// threads of the job's own task arena, results kept in the items' order, and
// the first error stopping the hand-out.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <numeric>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "error/error.hpp"
#include "support/scan_thread_heap.hpp"

namespace velmor::jobs {

// The first error of a stage (later ones are dropped) and the flag that tells
// every thread to take no further item.
class FirstError {
public:
    void record(error::AppError error) {
        std::lock_guard lock(mutex_);
        if (!error_) error_ = std::move(error);
        stopped_.store(true, std::memory_order_relaxed);
    }
    [[nodiscard]] bool stopped() const { return stopped_.load(std::memory_order_relaxed); }
    [[nodiscard]] std::optional<error::AppError> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(error_, std::nullopt);
    }

private:
    std::mutex mutex_;
    std::optional<error::AppError> error_;
    std::atomic<bool> stopped_{false};
};

// Item indexes by decreasing cost: the costliest items start first, so that
// one large item does not run alone at the end of a stage.
template <class Cost>
[[nodiscard]] std::vector<std::size_t> costliest_first(std::size_t count, Cost&& cost) {
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::vector<std::uint64_t> costs(count);
    for (std::size_t i = 0; i < count; ++i) costs[i] = cost(i);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return costs[a] > costs[b]; });
    return order;
}

// Runs `work(i)` (giving Result<Output>) for every index of `order` on the
// threads of `arena`, each index by one thread, starting them in the order
// given. The outputs are returned by index, whatever the order of work. Once
// a call fails no further index is started, and the first failure recorded
// is the result.
template <class Work>
[[nodiscard]] auto fan_out(tbb::task_arena& arena, const std::vector<std::size_t>& order, std::size_t count,
                           Work&& work)
    -> error::Result<std::vector<typename std::invoke_result_t<Work&, std::size_t>::value_type>> {
    using Output = typename std::invoke_result_t<Work&, std::size_t>::value_type;
    std::vector<Output> outputs(count);
    FirstError first_error;
    std::atomic<std::size_t> next{0};
    const auto drain = [&] {
        support::prepare_scan_thread_heap();
        for (;;) {
            if (first_error.stopped()) return;
            const std::size_t position = next.fetch_add(1, std::memory_order_relaxed);
            if (position >= order.size()) return;
            const std::size_t index = order[position];
            auto output = work(index);
            if (!output) {
                first_error.record(std::move(output.error()));
                return;
            }
            outputs[index] = std::move(*output);
        }
    };
    // One task per thread of the arena; each takes items until none is left.
    // A thread that joins late simply finds less work.
    const int threads = std::max(1, std::min<int>(arena.max_concurrency(), static_cast<int>(order.size())));
    arena.execute([&] { tbb::parallel_for(0, threads, [&](int) { drain(); }); });
    if (auto failure = first_error.take()) return error::fail(std::move(*failure));
    return outputs;
}

}  // namespace velmor::jobs
