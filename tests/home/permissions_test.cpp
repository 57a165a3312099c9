/*
 * Checks the permission list in three ways: from hand-written probe results, through the command
 * inside the test process, and through the command-line tool run as another user. The first way
 * pins states, order, keys and texts without touching the machine. The other two let the real
 * probes run, against a private message bus or a temporary home whose owner and mode change step
 * by step. The last test has to start as root.
 */
#include "home/permissions.hpp"

#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string_view>

#include <gtest/gtest.h>

#include "support/private_bus.hpp"
#include "support/process.hpp"
#include "support/temp_home.hpp"
#include "support/test_state.hpp"

namespace velmor::home {
namespace {

using state::FullDiskAccess;

// The setpriv arguments below spell the same number as text, so change both together, or the child
// would not own the home.
constexpr unsigned kNobody = 65534;

// Takes ordered_json because plain json sorts its keys by name; here they keep the order in which
// the entry was built, so comparing the result checks that order too.
std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

std::vector<std::string> states_of(const nlohmann::json& list) {
    std::vector<std::string> states;
    for (const auto& entry : list) states.push_back(entry["state"]);
    return states;
}

TEST(PermissionsStatus, ListsFiveEntriesInOrderWithWhatTheProbesFound) {
    struct Row {
        const char* name;
        PermissionProbes probes;
        std::vector<std::string> states;
    };
    // For example {Denied, false, true} gives denied, unknown, granted: a failed folder or
    // notification probe is reported as unknown, not as denied. The last two states stay the same
    // in every row.
    const Row rows[] = {
        {"all granted", {FullDiskAccess::Granted, true, true, true},
         {"granted", "granted", "granted", "not_applicable", "not_yet_available"}},
        {"home readable, a personal folder not", {FullDiskAccess::Granted, false, false},
         {"granted", "unknown", "unknown", "not_applicable", "not_yet_available"}},
        {"home refused", {FullDiskAccess::Denied, false, true},
         {"denied", "unknown", "granted", "not_applicable", "not_yet_available"}},
        {"no home", {FullDiskAccess::Unknown, false, false},
         {"unknown", "unknown", "unknown", "not_applicable", "not_yet_available"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto list = permissions_status(row.probes);
        // Stops the test on a wrong size, because the indexes 0 to 4 further down could reach past
        // the end.
        ASSERT_EQ(list.size(), 5u);
        std::vector<std::string> ids;
        for (const auto& entry : list) {
            EXPECT_EQ(keys_of(entry), (std::vector<std::string>{"id", "name", "state", "required", "why", "accesses",
                                                                "improves", "settingsPane"}));
            EXPECT_EQ(entry["required"], false);
            ids.push_back(entry["id"]);
        }
        EXPECT_EQ(ids, (std::vector<std::string>{"full_disk_access", "files_and_folders", "notifications", "keychain",
                                                 "endpoint_security"}));
        EXPECT_EQ(states_of(list), row.states);
        // Linux has no file-access switch to open; Notifications only where the desktop has its page.
        EXPECT_TRUE(list[0]["settingsPane"].is_null());
        EXPECT_TRUE(list[1]["settingsPane"].is_null());
        // Both branches are spelled as json so that the second is a JSON null; a string literal
        // beside a bare nullptr would become a null char pointer.
        EXPECT_EQ(list[2]["settingsPane"], row.probes.notification_settings_found ? nlohmann::json("Notifications")
                                                                                  : nlohmann::json(nullptr));
        EXPECT_TRUE(list[3]["settingsPane"].is_null());
        EXPECT_TRUE(list[4]["settingsPane"].is_null());
    }
}

// Every text says what Linux does, and none names a macOS facility.
TEST(PermissionsStatus, TextsSayWhatLinuxDoes) {
    // The outer index is the entry's place in the list, the inner one follows keys[] below. The
    // pairing is by number alone, so they must move together.
    const std::array<std::array<std::string_view, 4>, 5> texts = {{
        {"Full Disk Access",
         "Linux has no Full Disk Access setting: Velmor reads what your user account can read and skips the folders it "
         "cannot open.",
         "File metadata (names, sizes, dates) across your disk. Contents are read only for hashing duplicates and "
         "malware scanning, locally.",
         "Accurate storage breakdown, complete Smart Clean results, browser cache cleanup and thorough security scans."},
        {"Desktop, Documents & Downloads",
         "Linux does not ask for consent per folder: these folders are scanned when your user account can read them.",
         "Only the folders you choose to scan or organize.",
         "Large file, old file, duplicate and organizer results for your personal folders."},
        {"Notifications", "To tell you when scans finish or a threat is quarantined.",
         "Nothing \u2014 Velmor only sends notifications.", "Timely alerts without keeping Velmor open."},
        {"Keyring",
         "Velmor Vault's encryption does not depend on the keyring (Secret Service). Fingerprint unlock is planned.",
         "Nothing today.", "Future: unlocking the vault with a fingerprint."},
        {"Real-time Protection",
         "Real-time monitoring on Linux needs the kernel's fanotify interface with administrator rights, which Velmor "
         "does not use yet.",
         "\u2014", "Blocking malicious executables before they run."},
    }};
    const auto list = permissions_status(PermissionProbes{});
    // The bound comes from texts, so a sixth entry in the list would pass unseen here; the size
    // check in the test above catches it.
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(list[i]["id"].get<std::string>());
        const char* keys[] = {"name", "why", "accesses", "improves"};
        for (std::size_t k = 0; k < 4; ++k) {
            const std::string text = list[i][keys[k]];
            EXPECT_EQ(text, texts[i][k]) << keys[k];
            // The search respects case and covers the four texts, not the id, so the ids keychain
            // and endpoint_security may stay. The space in "Mac " keeps it from matching a longer
            // word such as Machine.
            for (const char* mac_word : {"macOS", "Mac ", "Apple", "Touch ID", "Keychain", "Safari", "Finder",
                                         "Endpoint Security"}) {
                EXPECT_EQ(text.find(mac_word), std::string::npos) << keys[k] << ": " << text;
            }
        }
    }
}

// Four strings going out and none coming in: the fake service's (ssss) reply has to match this
// description.
constexpr const char* kNotificationsXml =
    "<node><interface name='org.freedesktop.Notifications'><method name='GetServerInformation'>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/></method></interface></node>";

// Asks the same command twice in one process, first without and then with the notification
// service. Nothing else changes in between, so the move from unknown to granted shows that the
// first answer is not kept.
TEST(PermissionsStatus, CommandProbesTheHomeFolderAndTheNotificationService) {
    testing::TestApp app;  // a fresh home of the test's own: readable
    const test_support::PrivateBus bus(app.home.path());
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    // Set before the first invoke, so that the probe reaches the private bus and not the session
    // of whoever runs the tests.
    const testing::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
    const testing::ScopedEnv desktop("XDG_CURRENT_DESKTOP", "XFCE");  // no notifications page of its own

    auto reply = app.invoke("get_permissions_status");
    ASSERT_TRUE(reply && reply->ok);
    EXPECT_EQ(states_of(nlohmann::json::parse(reply->json)),
              (std::vector<std::string>{"granted", "granted", "unknown", "not_applicable", "not_yet_available"}));
    EXPECT_TRUE(nlohmann::json::parse(reply->json)[2]["settingsPane"].is_null());

    const test_support::FakeBusService notifications(
        bus.address(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications", kNotificationsXml,
        [](const std::string&, GVariant*) { return g_variant_new("(ssss)", "fake", "test", "1", "1.2"); });
    // A service that failed to come up would look just like the unknown case above, so this is
    // checked first.
    ASSERT_TRUE(notifications.ready());
    reply = app.invoke("get_permissions_status");
    ASSERT_TRUE(reply && reply->ok);
    EXPECT_EQ(nlohmann::json::parse(reply->json)[2]["state"], "granted");
}

// The whole command as an unprivileged user, through the command-line tool run
// under setpriv: a home that can be written but not listed, then a readable
// home whose Documents folder belongs to root.
TEST(PermissionsStatus, FollowsWhatAnUnprivilegedUserCanRead) {
    testing::TempHome home;
    // Giving a folder to another user takes root, so without it the test stops here. The child
    // must own the home for the owner bits set below to apply to it.
    ASSERT_EQ(::chown(home.path().c_str(), kNobody, kNobody), 0);
    // Each call starts a new process that sees the folders as they stand at that moment. The bus
    // address names a path that does not exist, which keeps notifications at unknown.
    const auto states_as_nobody = [&] {
        const auto run = testing::run_process(
            {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--",
             testing::program_path("velmor-invoke"), "get_permissions_status"},
            {.env_set = {"HOME=" + home.path(), "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"}});
        EXPECT_EQ(run.exit_status, 0) << run.err;
        // Bad output gives a value that is no array instead of an exception; the raw text then
        // comes back as a one-item list, so the failed comparison prints it.
        const auto list = nlohmann::json::parse(run.out, nullptr, false);
        return list.is_array() ? states_of(list) : std::vector<std::string>{run.out};
    };

    // 0300 is write and enter without read, so even the owner is refused a listing of the home.
    ASSERT_EQ(::chmod(home.path().c_str(), 0300), 0);
    EXPECT_EQ(states_as_nobody(),
              (std::vector<std::string>{"denied", "unknown", "unknown", "not_applicable", "not_yet_available"}));

    // Read comes back, so the first state turns granted. Documents is made by root with 0700,
    // which shuts the child out, and one closed personal folder keeps the second state at unknown.
    ASSERT_EQ(::chmod(home.path().c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((home.path() + "/Documents").c_str(), 0700), 0);  // root's
    EXPECT_EQ(states_as_nobody(),
              (std::vector<std::string>{"granted", "unknown", "unknown", "not_applicable", "not_yet_available"}));

    ASSERT_EQ(::chown((home.path() + "/Documents").c_str(), kNobody, kNobody), 0);
    EXPECT_EQ(states_as_nobody(),
              (std::vector<std::string>{"granted", "granted", "unknown", "not_applicable", "not_yet_available"}));

    // On a localized home the desktop folder is the one user-dirs.dirs names.
    testing::write_file(home.path() + "/.config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n");
    // Documents stays readable, so falling back to unknown shows that Bureau was looked for under
    // the name in the file.
    ASSERT_EQ(::mkdir((home.path() + "/Bureau").c_str(), 0700), 0);  // root's
    EXPECT_EQ(states_as_nobody(),
              (std::vector<std::string>{"granted", "unknown", "unknown", "not_applicable", "not_yet_available"}));
    ASSERT_EQ(::chown((home.path() + "/Bureau").c_str(), kNobody, kNobody), 0);
    EXPECT_EQ(states_as_nobody(),
              (std::vector<std::string>{"granted", "granted", "unknown", "not_applicable", "not_yet_available"}));
}

}  // namespace
}  // namespace velmor::home
