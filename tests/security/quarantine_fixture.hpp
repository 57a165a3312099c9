// A real application state with stored security scans to quarantine from,
// and readers of what quarantine leaves in the database and the folder.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "database/connection.hpp"
#include "filesystem/safety.hpp"
#include "platform/extended_attributes.hpp"
#include "security/quarantine.hpp"
#include "support/temp_home.hpp"
#include "support/test_state.hpp"
#include "support/uuid.hpp"

namespace velmor::security {

// EICAR's published anti-malware test file (68 bytes).
inline constexpr std::string_view kEicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

// One stored finding, keys as a scan writes them.
inline nlohmann::json finding(const std::string& path, const std::string& id = support::new_uuid_v4(),
                              const std::string& detection_class = "threat") {
    // The size stays 68 and the hash null whatever the file holds, so a test that stores other
    // bytes, such as the 14 of "suspect bytes\n", works with a finding that does not match its
    // file.
    return nlohmann::json{{"class", detection_class}, {"engine", "signature"},   {"id", id},
                          {"name", "EICAR-Test-File"}, {"path", path},          {"reason", "Matches the EICAR test"},
                          {"severity", "low"},         {"sha256", nullptr},     {"sizeBytes", 68}};
}

// Uses lstat, so a symbolic link reports its own mode and not its target's. A failed lookup gives
// 0, which stays distinct from a regular file without permission bits, since that still carries
// S_IFREG.
inline mode_t mode_of(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_mode : 0;
}

class QuarantineTest : public ::testing::Test {
public:
    testing::TestApp app;
    std::shared_ptr<platform::ExtendedAttributes> attributes = platform::new_file_extended_attributes();
    QuarantineHooks hooks;

    [[nodiscard]] QuarantineContext context() {
        // The hooks go in by address, so a change to `hooks` takes effect even for a context built
        // earlier. The context points into this fixture and must not outlive it.
        return QuarantineContext{*app.state->db, *app.state->safety, app.state->quarantine_dir, *attributes, &hooks};
    }
    [[nodiscard]] std::string home_path(const std::string& relative) const { return app.home.path() + "/" + relative; }

    // Writes a file under the home folder with exactly `mode`.
    std::string write(const std::string& relative, std::string_view content = kEicar, mode_t mode = 0644) {
        const std::string path = home_path(relative);
        // The mode is set in a separate step after the write because the umask would cut bits from
        // a mode given at creation; chmod applies 0640 or 0751 as asked.
        testing::write_file(path, std::string(content));
        ::chmod(path.c_str(), mode);
        return path;
    }

    // A stored security scan; `summary` is written as it stands (text) or dumped (JSON).
    void insert_scan(const std::string& id, const std::string& status, const std::string& finished_at,
                     const std::optional<std::string>& summary) {
        database::Db& db = *app.state->db;
        // The application works on this same connection, so each helper here that runs SQL takes
        // the mutex first and holds it until it returns.
        const std::lock_guard lock(db.mutex);
        // Parameter ?3 fills both started_at and finished_at, so the stored scan begins and ends
        // at the same moment.
        const auto inserted = db.connection.run(
            "INSERT INTO scan_history(id, kind, roots_json, status, started_at, finished_at, files_scanned, "
            "bytes_scanned, errors, summary_json) VALUES (?1, 'security', '[\"Custom\"]', ?2, ?3, ?3, 5, 0, 0, ?4)",
            id, status, finished_at, summary);
        // A failed ASSERT leaves only this helper. The calling test is marked as failed but runs
        // on without the scan row.
        ASSERT_TRUE(inserted) << inserted.error().message;
    }
    // A completed scan holding `detections`, its counts as a scan writes them.
    void insert_findings(const std::string& id, const std::string& finished_at, const nlohmann::json& detections) {
        std::uint64_t threats = 0;
        // Whatever is not "threat", a missing class included, ends up in the suspicious count.
        // Three detections with two threats give threats 2, suspicious 1 and unresolvedThreats 2.
        for (const auto& element : detections) threats += element.value("class", "") == "threat" ? 1 : 0;
        const nlohmann::json summary{{"detections", detections},
                                     {"scope", "Custom"},
                                     {"suspicious", detections.size() - threats},
                                     {"threats", threats},
                                     {"unresolvedThreats", threats}};
        insert_scan(id, "completed", finished_at, summary.dump());
    }

    nlohmann::json summary_of(const std::string& scan_id) {
        database::Db& db = *app.state->db;
        const std::lock_guard lock(db.mutex);
        auto text = database::query_one(
            db.connection, "SELECT summary_json FROM scan_history WHERE id = ?1",
            [](database::Statement& row) { return row.column_text(0); }, scan_id);
        // Parsing runs with exceptions off, so malformed summary text gives a discarded value
        // instead of throwing, while a lookup without a result gives JSON null.
        return text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
    }

    // The mode is the full st_mode with the file type in it: a file of mode 0640 is stored as
    // S_IFREG | 0640, so compare against that and not against the bare permission bits.
    struct StoredColumns {
        std::string stored_path;
        std::int64_t original_mode = 0;
    };
    StoredColumns stored_columns(const std::string& id) {
        database::Db& db = *app.state->db;
        const std::lock_guard lock(db.mutex);
        auto row = database::query_one(
            db.connection, "SELECT stored_path, original_mode FROM quarantine_items WHERE id = ?1",
            [](database::Statement& statement) -> error::Result<StoredColumns> {
                return StoredColumns{*statement.column_text(0), *statement.column_int64(1)};
            },
            id);
        // A missing row is recorded as a failure without stopping the test; the caller then gets
        // an empty path and mode 0.
        EXPECT_TRUE(row) << "no record " << id;
        return row ? *row : StoredColumns{};
    }

    std::int64_t record_count() {
        database::Db& db = *app.state->db;
        const std::lock_guard lock(db.mutex);
        return *database::query_one(db.connection, "SELECT count(*) FROM quarantine_items",
                                    [](database::Statement& row) { return row.column_int64(0); });
    }

    // Only the quarantine folder's own files: what the folder holds.
    std::size_t stored_file_count() {
        // With an error code instead of exceptions, a folder that does not exist yet gives an end
        // iterator at once and the count is 0, so this can be called before anything was
        // quarantined.
        std::error_code ignored;
        std::size_t count = 0;
        for (auto it = std::filesystem::directory_iterator(app.state->quarantine_dir, ignored);
             it != std::filesystem::directory_iterator(); it.increment(ignored)) {
            ++count;
        }
        return count;
    }

    // The reply of a command that must succeed.
    nlohmann::json invoke_ok(const std::string& command, const nlohmann::json& arguments) {
        const auto reply = app.invoke(command, arguments);
        // EXPECT does not end the test, so a missing reply must still return something: the caller
        // gets JSON null and can go on.
        EXPECT_TRUE(reply && reply->ok) << command << ": " << (reply ? reply->json : "no reply");
        return reply ? nlohmann::json::parse(reply->json) : nlohmann::json();
    }
    // The error record of a command that must fail.
    nlohmann::json invoke_error(const std::string& command, const nlohmann::json& arguments) {
        const auto reply = app.invoke(command, arguments);
        // A reply that wrongly succeeded is still parsed and returned, so later checks on its
        // error fields fail as well.
        EXPECT_TRUE(reply && !reply->ok) << command << " succeeded: " << (reply ? reply->json : "no reply");
        return reply ? nlohmann::json::parse(reply->json) : nlohmann::json();
    }
};

// For example, "copy verification failed" becomes "Quarantine operation failed: copy verification
// failed". The message inside an error::Result has no such prefix; the move tests compare it bare.
inline std::string quarantine_message(std::string_view text) {
    return "Quarantine operation failed: " + std::string(text);
}

}  // namespace velmor::security
