// A real application state in a temporary home whose Trash is the home's own,
// with helpers to drive the cleanup commands and to compare folder trees.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/temp_home.hpp"
#include "support/test_state.hpp"

namespace velmor::testing {

// Keeps XDG_DATA_HOME out of the test: the home Trash must be the temporary
// home's, never the real user's.
class XdgDataHomeCleared {
public:
    XdgDataHomeCleared() {
        if (const char* value = std::getenv("XDG_DATA_HOME")) saved_ = value;
        ::unsetenv("XDG_DATA_HOME");
    }
    ~XdgDataHomeCleared() {
        if (saved_) ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
    }
    XdgDataHomeCleared(const XdgDataHomeCleared&) = delete;
    XdgDataHomeCleared& operator=(const XdgDataHomeCleared&) = delete;

private:
    std::optional<std::string> saved_;
};

class CleanupTest : public ::testing::Test {
protected:
    XdgDataHomeCleared xdg_cleared_;
    TestApp app_;

    [[nodiscard]] std::string home() const { return app_.home.path(); }
    [[nodiscard]] std::string in_home(const std::string& relative) const { return home() + "/" + relative; }
    [[nodiscard]] std::string trash_dir() const { return in_home(".local/share/Trash"); }

    std::string make_file(const std::string& relative, const std::string& content = "data") {
        const std::string path = in_home(relative);
        write_file(path, content);
        return path;
    }

    // The reply of a command that must succeed.
    nlohmann::json call(const std::string& command, const nlohmann::json& payload) {
        const auto reply = app_.invoke(command, payload);
        if (!reply) ADD_FAILURE() << command << " is not a command";
        if (reply && !reply->ok) ADD_FAILURE() << command << " failed: " << reply->json;
        return reply ? nlohmann::json::parse(reply->json) : nlohmann::json();
    }

    // The error value of a command that must fail (an error record, or an argument error's string).
    nlohmann::json call_failing(const std::string& command, const nlohmann::json& payload) {
        const auto reply = app_.invoke(command, payload);
        if (!reply) ADD_FAILURE() << command << " is not a command";
        if (reply && reply->ok) ADD_FAILURE() << command << " succeeded: " << reply->json;
        return reply ? nlohmann::json::parse(reply->json) : nlohmann::json();
    }

    // Runs execute_cleanup to its end; gives the finish event and the stored result.
    std::pair<nlohmann::json, nlohmann::json> run_cleanup(const nlohmann::json& request) {
        const nlohmann::json job_id = call("execute_cleanup", {{"request", request}});
        if (!job_id.is_string()) return {};
        const auto finished = app_.app->wait_finished(job_id.get<std::string>());
        if (!finished) ADD_FAILURE() << "the cleanup job did not finish";
        const nlohmann::json result = call("get_job_result", {{"jobId", job_id}});
        return {finished ? nlohmann::json(*finished) : nlohmann::json(), result};
    }

    nlohmann::json cleanup(const std::vector<std::string>& paths, bool acknowledge_review = false,
                           const std::string& source = "smart_clean") {
        return run_cleanup({{"source", source}, {"paths", paths}, {"confirmed", true},
                            {"acknowledgeReview", acknowledge_review}})
            .second;
    }
};

// Everything that a move and its undo must keep, for one entry of a tree.
struct EntryState {
    std::string type;     // "file", "dir" or "link"
    mode_t mode = 0;
    std::int64_t mtime_ns = 0;
    std::string content;  // a file's bytes or a link's target

    bool operator==(const EntryState&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const EntryState& entry) {
    return out << entry.type << " mode " << std::oct << entry.mode << std::dec << " mtime " << entry.mtime_ns << " "
               << entry.content.size() << " bytes";
}

// Every entry below `root` (and `root` itself as ""), by relative path.
std::map<std::string, EntryState> snapshot_tree(const std::string& root);

}  // namespace velmor::testing
