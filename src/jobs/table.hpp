// The table of running jobs and the store of the last 24 job results.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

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

// Compact JSON text of a job result, keys in the value's (alphabetical)
// order: the text get_job_result replies. Throws nlohmann::json::exception
// when the value holds text that is not UTF-8. The elements of a long array
// are written in parallel.
[[nodiscard]] std::string serialize_job_result(const nlohmann::json& result);

// Results are kept as the text they are replied with: written once when the
// job ends, never parsed or converted again on the way out.
class ResultStore {
public:
    static constexpr std::size_t kCapacity = 24;
    // Replaces an entry with the same id and puts the new one first. Throws
    // like serialize_job_result, storing nothing then.
    void store_job_result(const std::string& id, const nlohmann::json& result);
    // The same with the text serialize_job_result gave.
    void store_job_result_text(const std::string& id, std::string text);
    // The stored result parsed again, or null when no entry has the id.
    [[nodiscard]] nlohmann::json get_job_result(const std::string& id) const;
    // The stored text itself, shared (results never change once stored), or
    // nullptr when no entry has the id.
    [[nodiscard]] std::shared_ptr<const std::string> share_job_result(const std::string& id) const;

private:
    mutable std::mutex mutex_;
    std::deque<std::pair<std::string, std::shared_ptr<const std::string>>> results_;  // newest first
};

}  // namespace velmor::jobs
