/*
 * Tracks running jobs by id and keeps finished results as shared JSON text. The table hands out a
 * job's control block until the job is unregistered, while results are looked up separately in the
 * store. Each class guards its container with its own mutex, and JSON is serialized and parsed
 * outside it so that large results do not block other callers.
 */
#include "jobs/table.hpp"

#include <algorithm>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <nlohmann/json.hpp>

#include "support/uuid.hpp"

namespace velmor::jobs {

std::pair<std::string, std::shared_ptr<JobControl>> JobTable::register_job() {
    auto control = std::make_shared<JobControl>();
    std::string id = support::new_uuid_v4();
    std::lock_guard lock(mutex_);
    jobs_.emplace(id, control);
    return {std::move(id), std::move(control)};
}

error::Result<std::shared_ptr<JobControl>> JobTable::find_job(const std::string& id) const {
    std::lock_guard lock(mutex_);
    const auto it = jobs_.find(id);
    if (it == jobs_.end()) return error::fail(error::make_error(error::ErrorKind::NotFound));
    // A shared copy, so the control block stays alive if the job is unregistered while the caller
    // still uses it.
    return it->second;
}

void JobTable::unregister_job(const std::string& id) {
    std::lock_guard lock(mutex_);
    jobs_.erase(id);
}

std::vector<std::string> JobTable::list_active_jobs() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> ids;
    ids.reserve(jobs_.size());
    for (const auto& entry : jobs_) ids.push_back(entry.first);
    return ids;
}

namespace {

// Arrays shorter than this are written by one thread.
constexpr std::size_t kParallelElements = 256;
constexpr std::size_t kElementsPerTask = 64;

}  // namespace

std::string serialize_job_result(const nlohmann::json& result) {
    if (!result.is_array() || result.size() < kParallelElements) return result.dump();
    // An array's compact text is its elements' compact texts joined by ",".
    const auto& elements = result.get_ref<const nlohmann::json::array_t&>();
    std::vector<std::string> texts(elements.size());
    // Each task writes only its own slots of `texts`, so no lock is needed and the order is kept.
    // TBB rethrows an exception from dump() here, in the calling thread.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, elements.size(), kElementsPerTask),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          for (std::size_t i = range.begin(); i != range.end(); ++i) texts[i] = elements[i].dump();
                      });
    // Two brackets and one comma per element, one more than needed: 300 elements of 2 characters
    // reserve 902 and fill 901.
    std::size_t length = 2 + texts.size();
    for (const std::string& text : texts) length += text.size();
    std::string joined;
    joined.reserve(length);
    joined.push_back('[');
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) joined.push_back(',');
        joined.append(texts[i]);
    }
    joined.push_back(']');
    return joined;
}

void ResultStore::store_job_result(const std::string& id, const nlohmann::json& result) {
    store_job_result_text(id, serialize_job_result(result));
}

void ResultStore::store_job_result_text(const std::string& id, std::string text) {
    auto shared = std::make_shared<const std::string>(std::move(text));
    std::lock_guard lock(mutex_);
    // Dropping the old entry first keeps ids unique and lets a replaced result count as newest. A
    // 25th id pushes out the entry at the back.
    std::erase_if(results_, [&](const auto& entry) { return entry.first == id; });
    results_.emplace_front(id, std::move(shared));
    while (results_.size() > kCapacity) results_.pop_back();
}

nlohmann::json ResultStore::get_job_result(const std::string& id) const {
    const auto shared = share_job_result(id);
    return shared ? nlohmann::json::parse(*shared) : nlohmann::json(nullptr);
}

std::shared_ptr<const std::string> ResultStore::share_job_result(const std::string& id) const {
    std::lock_guard lock(mutex_);
    for (const auto& [stored_id, result] : results_) {
        // The pointer is copied under the lock, so the text survives even if its entry is evicted
        // right after.
        if (stored_id == id) return result;
    }
    return nullptr;
}

}  // namespace velmor::jobs
