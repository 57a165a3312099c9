/*
 * Turns JSON records of tool runs into answers for code that asks to start a process. A record
 * travels from load_recorded_run through add_fixture and add into runs_, where run looks it up by
 * the argv of the request. Each request is also logged in calls_, which calls and calls_of read
 * back. One mutex guards both lists, and fixtures are read and rewritten before it is taken.
 */
#include "fakes/replaying_runner.hpp"

#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace velmor::testing {

RecordedRun load_recorded_run(const std::string& name) {
    const std::string path = std::string(VELMOR_TEST_FIXTURES) + "/tools/" + name + ".json";
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("missing fixture " + path);
    std::ostringstream text;
    text << file.rdbuf();
    const auto json = nlohmann::json::parse(text.str());
    // at() throws when a key is absent, so an incomplete fixture fails at load. timed_out is not
    // read here and keeps its default of false; a test that needs a timed-out run hands the record
    // to add itself.
    return RecordedRun{json.at("argv").get<std::vector<std::string>>(), json.at("exit").get<int>(),
                       json.at("stdout").get<std::string>(), json.at("stderr").get<std::string>()};
}

ReplayingRunner::ReplayingRunner(const std::vector<std::string>& fixtures) {
    for (const std::string& fixture : fixtures) add_fixture(fixture);
}

namespace {

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    // The search resumes behind the inserted text, so a replacement that contains `from` is not
    // replaced again: "a" to "aa" turns "aba" into "aabaa" and stops.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

void ReplayingRunner::add_fixture(const std::string& name,
                                  const std::vector<std::pair<std::string, std::string>>& replacements) {
    RecordedRun run = load_recorded_run(name);
    // Pairs apply in list order, each to the result of the one before: {"a","b"} then {"b","c"}
    // turns "a" into "c".
    for (const auto& [from, to] : replacements) {
        for (std::string& argument : run.argv) replace_all(argument, from, to);
        replace_all(run.out, from, to);
        replace_all(run.err, from, to);
    }
    add(std::move(run));
}

void ReplayingRunner::add(RecordedRun run) {
    const std::lock_guard lock(mutex_);
    runs_.push_back(std::move(run));
}

error::Result<support::ProcessOutcome> ReplayingRunner::run(const support::ProcessRequest& request) {
    const std::lock_guard lock(mutex_);
    calls_.push_back(request.argv);
    // The first record with an equal argv wins, so a later one with the same argv is not reached.
    // Records are not used up: repeating a request gives the same answer.
    for (const RecordedRun& recorded : runs_) {
        if (recorded.argv != request.argv) continue;
        support::ProcessOutcome outcome;
        outcome.exit_code = recorded.exit_code;
        outcome.out = recorded.out;
        outcome.err = recorded.err;
        outcome.timed_out = recorded.timed_out;
        if (recorded.timed_out) {
            // A process killed by a signal has no exit code, so the recorded one is dropped while
            // its output is kept.
            outcome.exit_code.reset();
            outcome.term_signal = SIGKILL;
        }
        return outcome;
    }
    return error::fail(error::make_error(error::ErrorKind::Internal));
}

std::vector<std::vector<std::string>> ReplayingRunner::calls() const {
    const std::lock_guard lock(mutex_);
    return calls_;
}

std::size_t ReplayingRunner::calls_of(const std::string& program) const {
    const std::lock_guard lock(mutex_);
    std::size_t count = 0;
    // The empty check comes first because front() on an empty argv is undefined; the bool adds 0
    // or 1.
    for (const auto& argv : calls_) count += !argv.empty() && argv.front() == program;
    return count;
}

}  // namespace velmor::testing
