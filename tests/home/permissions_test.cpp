#include "home/permissions.hpp"

#include <gtest/gtest.h>

#include "support/test_state.hpp"

namespace velmor::home {
namespace {

using state::FullDiskAccess;

std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

TEST(PermissionsStatus, ListsFiveEntriesInOrderWithTheProbeAnswer) {
    struct Row {
        FullDiskAccess probe;
        const char* full_disk_access;
        const char* files_and_folders;
    };
    for (const Row row :
         {Row{FullDiskAccess::Granted, "granted", "granted"}, Row{FullDiskAccess::Denied, "denied", "unknown"},
          Row{FullDiskAccess::Unknown, "unknown", "unknown"}}) {
        SCOPED_TRACE(row.full_disk_access);
        const auto list = permissions_status(row.probe);
        ASSERT_EQ(list.size(), 5u);
        std::vector<std::string> ids;
        std::vector<std::string> states;
        for (const auto& entry : list) {
            EXPECT_EQ(keys_of(entry), (std::vector<std::string>{"id", "name", "state", "required", "why", "accesses",
                                                                "improves", "settingsPane"}));
            EXPECT_EQ(entry["required"], false);
            ids.push_back(entry["id"]);
            states.push_back(entry["state"]);
        }
        EXPECT_EQ(ids, (std::vector<std::string>{"full_disk_access", "files_and_folders", "notifications", "keychain",
                                                 "endpoint_security"}));
        EXPECT_EQ(states, (std::vector<std::string>{row.full_disk_access, row.files_and_folders, "unknown",
                                                    "not_applicable", "not_yet_available"}));
        EXPECT_EQ(list[0]["settingsPane"], "Privacy_AllFiles");
        EXPECT_EQ(list[2]["settingsPane"], "Notifications");
        EXPECT_TRUE(list[3]["settingsPane"].is_null());
        EXPECT_TRUE(list[4]["settingsPane"].is_null());
    }
}

TEST(PermissionsStatus, CommandProbesTheHomeFolder) {
    testing::TestApp app;  // a fresh home: neither protected file exists
    auto reply = app.invoke("get_permissions_status");
    ASSERT_TRUE(reply && reply->ok);
    auto list = nlohmann::json::parse(reply->json);
    EXPECT_EQ(list[0]["state"], "unknown");
    EXPECT_EQ(list[4]["accesses"], "\u2014");

    testing::write_file(app.home.path() + "/Library/Safari/Bookmarks.plist", "x");
    reply = app.invoke("get_permissions_status");
    ASSERT_TRUE(reply && reply->ok);
    list = nlohmann::json::parse(reply->json);
    EXPECT_EQ(list[0]["state"], "granted");
    EXPECT_EQ(list[1]["state"], "granted");
}

}  // namespace
}  // namespace velmor::home
