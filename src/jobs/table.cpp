#include "jobs/table.hpp"

#include <algorithm>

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

void ResultStore::store_job_result(const std::string& id, nlohmann::json result) {
    std::lock_guard lock(mutex_);
    std::erase_if(results_, [&](const auto& entry) { return entry.first == id; });
    results_.emplace_front(id, std::move(result));
    while (results_.size() > kCapacity) results_.pop_back();
}

nlohmann::json ResultStore::get_job_result(const std::string& id) const {
    std::lock_guard lock(mutex_);
    for (const auto& [stored_id, result] : results_) {
        if (stored_id == id) return result;
    }
    return nullptr;
}

}  // namespace velmor::jobs
