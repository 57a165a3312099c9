// The catalogue on a Linux home: each rule finds the same data at its Linux
// location, wherever the XDG variables put it, the specific rules claim ahead
// of "user caches", nothing else is offered, and a Smart Clean cleanup of the
// offered items comes back whole on undo. A home that user-dirs.dirs
// localizes gives the same findings as an English one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cleanup/rule_scan.hpp"
#include "cleanup/rules.hpp"
#include "cleanup_fixture.hpp"
#include "jobs/progress.hpp"
#include "support/temp_home.hpp"
#include "support/temp_tree.hpp"

namespace velmor::cleanup {
namespace {

using filesystem::SafetyLevel;
using json = nlohmann::json;

constexpr unsigned kNobody = 65534;

// Where the fixture puts the XDG folders; the home's own defaults or folders
// outside the home.
struct Layout {
    const char* name;
    bool elsewhere;
};

class LinuxHome : public testing::CleanupTest, public ::testing::WithParamInterface<Layout> {
protected:
    test_support::TempTree outside_;
    std::string cache_ = in_home(".cache");
    std::string data_ = in_home(".local/share");
    std::string state_ = in_home(".local/state");
    std::string crash_ = outside_.make_dir("var/crash");
    std::vector<std::unique_ptr<testing::ScopedEnv>> xdg_;

    // A file of `size` bytes; every file is non-empty, so it is measured.
    void file(const std::string& path, std::size_t size = 5000) { testing::write_file(path, std::string(size, 'v')); }

    void use_layout(const Layout& layout) {
        if (!layout.elsewhere) return;
        cache_ = outside_.make_dir("xdg/cache");
        data_ = outside_.make_dir("xdg/data");
        state_ = outside_.make_dir("xdg/state");
        xdg_.push_back(std::make_unique<testing::ScopedEnv>("XDG_CACHE_HOME", cache_));
        xdg_.push_back(std::make_unique<testing::ScopedEnv>("XDG_DATA_HOME", data_));
        xdg_.push_back(std::make_unique<testing::ScopedEnv>("XDG_STATE_HOME", state_));
    }

    // A realistic home: caches beside the profiles and settings they belong
    // to, tool stores, logs, a Trash, crash reports of two users, and the
    // folders that must never be offered.
    void make_home() {
        file(cache_ + "/google-chrome/Default/Cache/Cache_Data/f_000001", 40000);
        file(cache_ + "/google-chrome/Default/Code Cache/js/index");
        file(cache_ + "/chromium/Default/Cache/Cache_Data/data_0");
        file(cache_ + "/mozilla/firefox/k3x9.default-release/cache2/entries/0A1B", 30000);
        file(cache_ + "/mozilla/firefox/k3x9.default-release/startupCache/startupCache.8.little");
        file(cache_ + "/microsoft-edge/Default/Cache/Cache_Data/data_1");
        file(cache_ + "/BraveSoftware/Brave-Browser/Default/Cache/Cache_Data/data_2");
        file(cache_ + "/thumbnails/normal/0f3c.png");
        file(cache_ + "/fontconfig/3830d5c3-le64.cache-7");
        file(cache_ + "/pip/http-v2/a/b/c");
        file(cache_ + "/yarn/v6/npm-left-pad-1.3.0/package.json");
        file(cache_ + "/JetBrains/IntelliJIdea2024.1/caches/content.dat");
        file(cache_ + "/ms-playwright/chromium-1105/chrome-linux/chrome");
        file(cache_ + "/huggingface/hub/models--gpt2/blobs/0123");
        file(cache_ + "/huggingface/token", 40);
        file(data_ + "/pnpm/store/v3/files/00/abc");
        file(data_ + "/Trash/files/old-notes.txt");
        testing::write_file(data_ + "/Trash/info/old-notes.txt.trashinfo",
                            "[Trash Info]\nPath=/home/me/old-notes.txt\nDeletionDate=2024-05-01T10:00:00\n");
        file(data_ + "/keyrings/login.keyring");
        file(data_ + "/recently-used.xbel");
        file(state_ + "/nvim/log");
        file(state_ + "/nvim/shada/main.shada");
        file(state_ + "/syncthing/logs/syncthing.log");
        file(state_ + "/wireplumber/restore-stream");
        file(state_ + "/ai.velmor.one/logs/velmor.log.2024-05-01");
        file(cache_ + "/ai.velmor.one/WebKit/NetworkCache/Version 16/Records/0/Resource/1");
        file(in_home(".npm/_cacache/index-v5/00/11"));
        file(in_home(".cargo/registry/cache/index.crates.io-6f17d22bba15001f/serde-1.0.0.crate"));
        file(in_home(".cargo/bin/cargo"));
        file(in_home(".gradle/caches/modules-2/files-2.1/x.jar"));
        file(in_home(".m2/repository/org/x/1.0/x-1.0.jar"));
        file(in_home(".xsession-errors"));
        file(in_home(".xsession-errors.old"));
        file(in_home(".mozilla/firefox/k3x9.default-release/places.sqlite"));
        file(in_home(".config/google-chrome/Default/Cookies"));
        file(in_home(".config/Code/User/settings.json"));
        file(in_home(".ssh/id_ed25519"));
        file(in_home(".gnupg/pubring.kbx"));
        file(in_home("Documents/report.odt"));
        file(crash_ + "/_usr_bin_gedit.0.crash");
        file(crash_ + "/_usr_sbin_cupsd.0.crash");
        ASSERT_EQ(::chown((crash_ + "/_usr_sbin_cupsd.0.crash").c_str(), kNobody, kNobody), 0);
    }

    // Path of each finding, with the folders it lies in named, -> rule id.
    [[nodiscard]] std::map<std::string, std::string> rules_by_place(const RuleScanSummary& summary) const {
        std::map<std::string, std::string> found;
        for (const CleanupFinding& finding : summary.findings) found[place(finding.path)] = finding.rule_id;
        return found;
    }

    [[nodiscard]] std::string place(const std::string& path) const {
        for (const auto& [folder, name] : std::vector<std::pair<std::string, std::string>>{
                 {cache_, "{cache}"}, {data_, "{data}"}, {state_, "{state}"}, {crash_, "{crash}"}, {home(), "~"}}) {
            if (path.starts_with(folder + "/")) return name + path.substr(folder.size());
        }
        return path;
    }
};

TEST_P(LinuxHome, EachRuleFindsItsDataAndNothingElseIsClaimed) {
    use_layout(GetParam());
    make_home();
    RuleFolders folders = rule_folders_for_home(home());
    folders.crash_reports = crash_;  // the machine's /var/crash is not the test's
    auto control = std::make_shared<jobs::JobControl>();
    jobs::JobProgress progress{"3b0c6f5e-0000-4000-8000-00000000000f", "smart_clean", nullptr, control};
    const auto summary = run_rule_scan(*app_.state->db, *app_.state->safety, "smart_clean",
                                       build_smart_clean_rules(folders), {}, progress);
    ASSERT_TRUE(summary) << summary.error().message;

    // The browser rules and the developer rules claim their folders before
    // "user caches" lists the rest of the cache folder; a folder holding
    // another rule's item (~/.cache/mozilla, ~/.cache/huggingface) gives way.
    const std::map<std::string, std::string> expected = {
        {"{cache}/google-chrome", "browser.chrome"},
        {"{cache}/chromium", "browser.chrome"},
        {"{cache}/mozilla/firefox/k3x9.default-release/cache2", "browser.firefox"},
        {"{cache}/microsoft-edge", "browser.edge"},
        {"{cache}/BraveSoftware", "browser.brave"},
        {"~/.npm/_cacache", "dev.npm"},
        {"{data}/pnpm/store", "dev.pnpm"},
        {"{cache}/yarn", "dev.yarn"},
        {"{cache}/pip", "dev.pip"},
        {"~/.cargo/registry/cache", "dev.cargo.registry"},
        {"~/.gradle/caches", "dev.gradle"},
        {"~/.m2/repository", "dev.maven"},
        {"{cache}/JetBrains/IntelliJIdea2024.1", "dev.jetbrains"},
        {"{cache}/ms-playwright", "dev.playwright"},
        {"{cache}/huggingface/hub/models--gpt2", "ai.huggingface.hub"},
        {"{cache}/thumbnails", "system.user_caches"},
        {"{cache}/fontconfig", "system.user_caches"},
        {"{state}/nvim/log", "system.user_logs"},
        {"{state}/syncthing/logs", "system.user_logs"},
        {"~/.xsession-errors", "system.user_logs"},
        {"~/.xsession-errors.old", "system.user_logs"},
        {"{crash}/_usr_bin_gedit.0.crash", "system.crash_reports"},
        {"{data}/Trash", "system.trash"},
    };
    EXPECT_EQ(rules_by_place(*summary), expected);

    for (const CleanupFinding& finding : summary->findings) {
        SCOPED_TRACE(finding.path);
        if (finding.rule_id == "system.trash") {
            EXPECT_EQ(finding.action, CleanupAction::None);  // shown, never offered
            EXPECT_GE(finding.risk, SafetyLevel::Review);
        }
        if (finding.rule_id.starts_with("browser.")) {
            EXPECT_EQ(finding.name, finding.rule_name);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, LinuxHome,
                         ::testing::Values(Layout{"home_defaults", false}, Layout{"xdg_elsewhere", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinuxHome, ASmartCleanOfTheOfferedItemsIsUndoneByteForByte) {
    make_home();
    const json job_id = call("start_smart_scan", json::object());
    ASSERT_TRUE(job_id.is_string());
    ASSERT_TRUE(app_.app->wait_finished(job_id.get<std::string>()));
    const json scan = call("get_job_result", {{"jobId", job_id}});

    std::vector<std::string> offered;
    std::map<std::string, std::map<std::string, testing::EntryState>> before;
    for (const json& finding : scan["findings"]) {
        if (finding["action"] != "move_to_trash") continue;
        const std::string path = finding["path"];
        offered.push_back(path);
        before[path] = testing::snapshot_tree(path);
    }
    // Browser caches, tool caches and application caches: each is offered.
    for (const char* expected : {".cache/google-chrome", ".cache/mozilla/firefox/k3x9.default-release/cache2",
                                 ".cache/pip", ".cache/thumbnails", ".npm/_cacache"}) {
        EXPECT_NE(std::find(offered.begin(), offered.end(), in_home(expected)), offered.end()) << expected;
    }

    const json result = cleanup(offered);
    ASSERT_EQ(result["items"].size(), offered.size());
    for (const std::string& path : offered) EXPECT_FALSE(testing::path_exists(path)) << path;

    const json undone = call("undo_cleanup", {{"operationId", result["id"]}});
    for (const json& item : undone["items"]) EXPECT_EQ(item["status"], "restored");
    for (const std::string& path : offered) EXPECT_EQ(testing::snapshot_tree(path), before[path]) << path;
    EXPECT_EQ(testing::read_text(data_ + "/Trash/files/old-notes.txt"), std::string(5000, 'v'));
}

// ---------------------------------------------------------------------------
// A home in English and one that user-dirs.dirs localizes: the same files at
// the same places (by role) give the same findings, rules, categories and
// verdicts. Live session state and sockets in the cache folder are never offered.

struct HomeLanguage {
    const char* name;
    const char* user_dirs;  // empty: no file, the default names
    const char* download;
    const char* desktop;
};

class LocalizedHome : public testing::CleanupTest, public ::testing::WithParamInterface<HomeLanguage> {
protected:
    test_support::TempTree outside_;

    [[nodiscard]] std::string named(std::string text) const {
        const std::pair<std::string, std::string> folders[] = {{"{download}", GetParam().download},
                                                               {"{desktop}", GetParam().desktop}};
        for (const auto& [placeholder, name] : folders) {
            for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at)) {
                text.replace(at, placeholder.size(), name);
            }
        }
        return text;
    }

    // A file of the home, last used `days` ago.
    void file(const std::string& relative, std::int64_t days = 0) {
        const std::string path = in_home(named(relative));
        testing::write_file(path, std::string(5000, 'v'));
        const std::int64_t then = ::time(nullptr) - days * 86'400;
        const timespec times[2] = {{static_cast<time_t>(then), 0}, {static_cast<time_t>(then), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
    }

    void socket_at(const std::string& relative) { ASSERT_TRUE(testing::make_unix_socket(in_home(relative))); }
};

TEST_P(LocalizedHome, FindsTheSameItemsInTheUsersOwnFolders) {
    if (*GetParam().user_dirs != '\0') testing::write_file(in_home(".config/user-dirs.dirs"), GetParam().user_dirs);
    file("{download}/old-report.pdf", 400);
    file("{download}/recent.pdf", 2);
    file("{download}/tool_1.0_amd64.deb", 30);
    file("{download}/Editor-2.1-x86_64.AppImage", 30);
    file("{download}/org.example.App.flatpakref", 30);
    file("{download}/tool-2.0.x86_64.rpm", 3);  // younger than a week
    file("{desktop}/driver-installer.run", 30);
    file("{desktop}/notes.txt", 400);  // the desktop is not the downloads folder
    file(".cache/thumbnails/normal/0f3c.png");
    socket_at(".cache/at-spi/bus_0");
    file(".cache/dconf/user");
    socket_at(".cache/ibus/dbus-Xh2mGqOa");
    socket_at(".cache/app.sock");
    file(".cache/daemon/state.db");
    socket_at(".cache/daemon/control");  // a folder with a live socket inside goes nowhere either

    RuleFolders folders = rule_folders_for_home(home());
    folders.crash_reports = outside_.make_dir("crash");
    folders.temp = outside_.make_dir("tmp");
    // The policy reads user-dirs.dirs when made, as at start-up.
    const filesystem::SafetyPolicy policy(home(), in_home(".local/share/ai.velmor.one"));
    auto control = std::make_shared<jobs::JobControl>();
    jobs::JobProgress progress{"3b0c6f5e-0000-4000-8000-0000000000a1", "smart_clean", nullptr, control};
    const auto summary = run_rule_scan(*app_.state->db, policy, "smart_clean", build_smart_clean_rules(folders), {},
                                       progress);
    ASSERT_TRUE(summary) << summary.error().message;

    // place -> rule, category, risk, action
    std::map<std::string, std::string> found;
    for (const CleanupFinding& finding : summary->findings) {
        found[finding.path.substr(home().size() + 1)] =
            fmt::format("{} {} {} {}", finding.rule_id, finding.category,
                        filesystem::safety_level_text(finding.risk), cleanup_action_text(finding.action));
    }
    const std::map<std::string, std::string> expected = {
        {named("{download}/old-report.pdf"), "downloads.old downloads review review"},
        {named("{download}/tool_1.0_amd64.deb"), "downloads.installers installers review review"},
        {named("{download}/Editor-2.1-x86_64.AppImage"), "downloads.installers installers review review"},
        {named("{download}/org.example.App.flatpakref"), "downloads.installers installers review review"},
        {named("{desktop}/driver-installer.run"), "downloads.installers installers review review"},
        {".cache/thumbnails", "system.user_caches system_junk safe move_to_trash"},
    };
    EXPECT_EQ(found, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Languages, LocalizedHome,
    ::testing::Values(HomeLanguage{"english", "", "Downloads", "Desktop"},
                      HomeLanguage{"french",
                                   "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n"
                                   "XDG_DOWNLOAD_DIR=\"$HOME/T\u00e9l\u00e9chargements\"\n",
                                   "T\u00e9l\u00e9chargements", "Bureau"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmor::cleanup
