// Two installations as two HOMEs, each with its own Secret Service, synced
// through one account by velmor-invoke processes: they end with equal vaults,
// and the refresh token lives in each keyring and nowhere else.
#include <algorithm>
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cloud/token_store.hpp"
#include "process_installation.hpp"

namespace velmor::testing {
namespace {

using nlohmann::json;

constexpr const char* kKeyringFolder = ".local/share/keyrings";

// Id to title, from a vault_list_items reply.
std::map<std::string, std::string> titles_of(const json& list) {
    std::map<std::string, std::string> titles;
    for (const json& item : list) titles[item.at("id").get<std::string>()] = item.at("title").get<std::string>();
    return titles;
}

class TwoHomes : public TwoInstallations {
protected:
    // Signs in and syncs in one process, and while it is still running (its
    // database's WAL still there) checks that no file of its HOME holds a refresh token.
    json first_sync(const ProcessInstallation& installation) {
        auto process = installation.start();
        process->send(kLoginLine.first, kLoginLine.second);
        process->send(kSyncLine.first, kSyncLine.second);
        const auto login = process->next_line();
        const auto report = process->next_line();
        EXPECT_TRUE(std::filesystem::exists(installation.database_path() + "-wal"));
        expect_no_token_in_files(installation);
        process->finish();
        transcript += login.value_or("") + "\n" + report.value_or("") + "\n" + process->error_output();
        if (!report) return {};
        return json::parse(*report);
    }
    void expect_no_token_in_files(const ProcessInstallation& installation) {
        for (const std::string& token : service.refresh_tokens()) {
            EXPECT_EQ(files_holding(installation.keyring.home(), token, kKeyringFolder), std::vector<std::string>());
        }
    }

};

TEST_F(TwoHomes, EditsAndDeletionsOnBothSidesConvergeAndTheRefreshTokenStaysInTheKeyring) {
    ScriptCommands make{{"vault_create", {{"masterPassword", kSyncMasterPassword}}}};
    for (int i = 0; i < 200; ++i) make.push_back(save_item_line("Item " + std::to_string(1000 + i)));
    make.push_back(kListLine);
    const auto made = run_ok(a, make);
    ASSERT_EQ(made.size(), make.size());
    const auto a_titles = titles_of(made.back());
    ASSERT_EQ(a_titles.size(), 200u);

    const json uploaded = first_sync(a);
    EXPECT_EQ(uploaded.value("action", ""), "uploaded_vault") << uploaded;
    EXPECT_EQ(uploaded.value("uploaded", -1), 200) << uploaded;

    const json restored = first_sync(b);
    EXPECT_EQ(restored.value("action", ""), "restored_vault") << restored;
    EXPECT_EQ(restored.value("downloaded", -1), 200) << restored;
    const auto opened = run_ok(b, {kUnlockLine, kListLine});
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(titles_of(opened[1]), a_titles);

    // Each side edits ten items and deletes five others, then syncs; then both sync again.
    std::vector<std::string> ids;
    for (const auto& [id, title] : a_titles) ids.push_back(id);
    ScriptCommands a_changes{kUnlockLine};
    ScriptCommands b_changes{kUnlockLine};
    for (int i = 0; i < 10; ++i) {
        a_changes.push_back(save_item_line("A edited " + std::to_string(i), ids[i]));
        b_changes.push_back(save_item_line("B edited " + std::to_string(i), ids[20 + i]));
    }
    for (int i = 0; i < 5; ++i) {
        a_changes.push_back({"vault_delete_item", {{"id", ids[10 + i]}}});
        b_changes.push_back({"vault_delete_item", {{"id", ids[30 + i]}}});
    }
    a_changes.push_back(kSyncLine);
    b_changes.push_back(kSyncLine);
    run_ok(a, a_changes);
    run_ok(b, b_changes);
    run_ok(a, {kSyncLine});
    run_ok(b, {kSyncLine});

    const auto a_final = run_ok(a, {kUnlockLine, kListLine});
    const auto b_final = run_ok(b, {kUnlockLine, kListLine});
    ASSERT_EQ(a_final.size(), 2u);
    ASSERT_EQ(b_final.size(), 2u);
    const auto a_items = titles_of(a_final[1]);
    EXPECT_EQ(a_items.size(), 190u);
    EXPECT_EQ(titles_of(b_final[1]), a_items);
    EXPECT_EQ(a_items.at(ids[0]), "A edited 0");
    EXPECT_EQ(a_items.at(ids[29]), "B edited 9");
    EXPECT_FALSE(a_items.contains(ids[14]) || a_items.contains(ids[34]));

    // The refresh token: in each installation's own keyring, found through libsecret ...
    const auto a_token = a.keyring.lookup(cloud::kRefreshTokenService, cloud::kRefreshTokenAccount);
    const auto b_token = b.keyring.lookup(cloud::kRefreshTokenService, cloud::kRefreshTokenAccount);
    const auto tokens = service.refresh_tokens();
    ASSERT_TRUE(a_token && b_token);
    EXPECT_NE(*a_token, *b_token);
    EXPECT_NE(std::ranges::find(tokens, *a_token), tokens.end());
    EXPECT_NE(std::ranges::find(tokens, *b_token), tokens.end());
    // ... and no token the service ever gave out is in a file of either HOME,
    // a reply or an event.
    expect_no_token_in_files(a);
    expect_no_token_in_files(b);
    EXPECT_TRUE(std::filesystem::exists(a.log_folder()) && !std::filesystem::is_empty(a.log_folder()));
    EXPECT_NE(transcript.find("\"event\":\"velmor://vault-synced\""), std::string::npos) << "no event was seen";
    for (const std::string& token : tokens) EXPECT_EQ(transcript.find(token), std::string::npos);
}

}  // namespace
}  // namespace velmor::testing
