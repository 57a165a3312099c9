// A ProcessRunner that answers from recorded runs of the real tools
// (tests/fixtures/tools/<tool>/<case>.json: argv, exit, stdout, stderr),
// records every call, and cannot start anything it has no record for.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "support/process_runner.hpp"

namespace velmor::testing {

struct RecordedRun {
    std::vector<std::string> argv;
    int exit_code = 0;
    std::string out;
    std::string err;
    bool timed_out = false;  // killed at the time-out after printing `out`
};

// Reads one fixture, e.g. load_recorded_run("dpkg-query/search_owned"); throws when it is missing.
[[nodiscard]] RecordedRun load_recorded_run(const std::string& name);

class ReplayingRunner final : public support::ProcessRunner {
public:
    ReplayingRunner() = default;
    explicit ReplayingRunner(const std::vector<std::string>& fixtures);

    void add(RecordedRun run);
    void add_fixture(const std::string& name) { add(load_recorded_run(name)); }
    // A recorded run with texts replaced everywhere (argv, stdout, stderr): the
    // same answer about another package or a file of the test's own.
    void add_fixture(const std::string& name, const std::vector<std::pair<std::string, std::string>>& replacements);

    // The same argv as a record gives its answer; any other argv cannot start (Internal).
    error::Result<support::ProcessOutcome> run(const support::ProcessRequest& request) override;

    // Every argv asked for, in order, answered or not.
    [[nodiscard]] std::vector<std::vector<std::string>> calls() const;
    // How many calls ran `program` (argv[0]).
    [[nodiscard]] std::size_t calls_of(const std::string& program) const;

private:
    mutable std::mutex mutex_;
    std::vector<RecordedRun> runs_;
    std::vector<std::vector<std::string>> calls_;
};

// Hands every call to another runner and records its argv: the real tools, counted.
class RecordingRunner final : public support::ProcessRunner {
public:
    explicit RecordingRunner(std::shared_ptr<support::ProcessRunner> inner) : inner_(std::move(inner)) {}
    error::Result<support::ProcessOutcome> run(const support::ProcessRequest& request) override {
        {
            const std::lock_guard lock(mutex_);
            calls_.push_back(request.argv);
        }
        return inner_->run(request);
    }
    error::Result<void> start_detached(const support::ProcessRequest& request) override {
        {
            const std::lock_guard lock(mutex_);
            calls_.push_back(request.argv);
        }
        return inner_->start_detached(request);
    }
    [[nodiscard]] std::vector<std::vector<std::string>> calls() const {
        const std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    std::shared_ptr<support::ProcessRunner> inner_;
    mutable std::mutex mutex_;
    std::vector<std::vector<std::string>> calls_;
};

}  // namespace velmor::testing
