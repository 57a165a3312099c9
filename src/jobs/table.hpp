// The table of running jobs and the store of the last 24 job results.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/error.hpp"
#include "jobs/progress.hpp"

namespace velmor::jobs {

class JobTable {
public:
    // A new random id and control block, inserted under the mutex.
    [[nodiscard]] std::pair<std::string, std::shared_ptr<JobControl>> register_job();
    // NotFound for an id not in the table.
    [[nodiscard]] error::Result<std::shared_ptr<JobControl>> find_job(const std::string& id) const;
    void unregister_job(const std::string& id);
    [[nodiscard]] std::vector<std::string> list_active_jobs() const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<JobControl>> jobs_;
};

class ResultStore {
public:
    static constexpr std::size_t kCapacity = 24;
    // Replaces an entry with the same id and puts the new one first.
    void store_job_result(const std::string& id, nlohmann::json result);
    // A copy of the stored result, or null when no entry has the id.
    [[nodiscard]] nlohmann::json get_job_result(const std::string& id) const;

private:
    mutable std::mutex mutex_;
    std::deque<std::pair<std::string, nlohmann::json>> results_;  // newest first
};

}  // namespace velmor::jobs
