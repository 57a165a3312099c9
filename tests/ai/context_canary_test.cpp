// The context never carries what real scans stored: with canaries in file
// names, folder names and file contents of a home folder, a Smart Clean, a
// duplicates scan and a storage breakdown run, and the context built after
// them holds no canary and not the home folder's path.
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "ai/context.hpp"
#include "database/connection.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "support/scan_job.hpp"
#include "support/test_state.hpp"

namespace velmor::testing {
namespace {

using nlohmann::json;

void write_file(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::string scan_with(TestApp& app, const std::string& command, const json& args) {
    const auto reply = app.invoke(command, args);
    EXPECT_TRUE(reply && reply->ok) << command << ": " << (reply ? reply->json : "not taken");
    if (!reply || !reply->ok) return "";
    const std::string id = json::parse(reply->json).get<std::string>();
    const auto finished = wait_for_finish(*app.app, id);
    EXPECT_TRUE(finished && (*finished)["status"] == "completed") << command;
    return id;
}

TEST(ContextCanary, NothingAScanStoredByNameOrPathReachesTheContext) {
    TestApp app;
    const std::filesystem::path home = app.home.path();
    const std::string content = "CANARYCONTENT " + std::string(8192, 'z');
    write_file(home / ".cache/CANARYAPP/CANARYCACHE.bin", content);
    write_file(home / ".cache/thumbnails/large/CANARYTHUMB.png", content);
    write_file(home / "Documents/CANARYDOC-a.txt", content);
    write_file(home / "Documents/CANARYDIR/CANARYDOC-b.txt", content);

    scan_with(app, "start_smart_scan", json::object());
    scan_with(app, "start_duplicates_scan",
              {{"options", {{"roots", {(home / "Documents").string()}}, {"minSizeBytes", 1}}}});
    scan_with(app, "start_storage_breakdown", json::object());

    const json security{{"lastScanAt", nullptr}, {"level", "scan_recommended"}, {"quarantinedItems", 0},
                        {"realtimeProtection", "off"}, {"suspiciousItems", 0}, {"threatsDetected", 0}};
    const auto context = ai::build_metadata_context(*app.state->db, settings::PrivacyMode::EnhancedAi, security);
    ASSERT_TRUE(context) << context.error().message;
    // The scans did store what they found: the sections are filled.
    EXPECT_FALSE((*context)["smartClean"]["topRules"].empty()) << context->dump();
    EXPECT_EQ((*context)["duplicates"]["groups"], 1) << context->dump();
    EXPECT_TRUE((*context)["storageCategories"].is_array()) << context->dump();

    // ... and the canaries are in what they stored.
    {
        const std::lock_guard lock(app.state->db->mutex);
        const auto stored = database::query_one(
            app.state->db->connection,
            "SELECT COUNT(*) FROM scan_results WHERE path LIKE '%CANARY%' OR name LIKE '%CANARY%'",
            [](database::Statement& row) { return row.column_int64(0); });
        ASSERT_TRUE(stored);
        EXPECT_GT(*stored, 0);
    }

    const std::string text = context->dump();
    EXPECT_EQ(text.find("CANARY"), std::string::npos) << text;
    EXPECT_EQ(text.find(home.string()), std::string::npos) << text;
}

}  // namespace
}  // namespace velmor::testing
