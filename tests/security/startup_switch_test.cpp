// Switching the user's own startup items: the entry rewrite byte for byte,
// the safe write, units through the real systemctl, and every refusal.
#include "security/startup_switch.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/replaying_runner.hpp"
#include "security/desktop_entry.hpp"
#include "security/startup.hpp"
#include "support/process_runner.hpp"
#include "support/temp_home.hpp"
#include "support/test_state.hpp"

namespace velmor::security {
namespace {

namespace fs = std::filesystem;

// The refusals as the user reads them on Linux.
const std::string_view kNotOwn = "only your own autostart entries and user services can be switched here";
// Expected when the place is acceptable but no file is there. A path outside the user's folders
// gets `kNotOwn` whether or not it exists.
constexpr std::string_view kGone = "that startup item is no longer there";
const std::string_view kNotJob = "that file is not an autostart entry or a user service";

// Comments, localised keys, a second group and a switch key in the middle:
// everything but the two switch keys must come back unchanged.
constexpr std::string_view kEntry =
    "# written by hand\n"
    "[Desktop Entry]\n"
    "Type=Application\n"
    "Name=Sync tool\n"
    "Name[de]=Abgleich\n"
    "X-GNOME-Autostart-enabled=true\n"
    "Exec=/usr/bin/true --quiet\n"
    "# trailing comment\n"
    "\n"
    "[Desktop Action Other]\n"
    "Exec=/usr/bin/false\n"
    "Hidden=false\n";
// The existing switch key changes in place, while the missing `Hidden` is added after the last key
// of the group and before its trailing comment. The `Hidden=false` of the second group stays.
constexpr std::string_view kEntryOff =
    "# written by hand\n"
    "[Desktop Entry]\n"
    "Type=Application\n"
    "Name=Sync tool\n"
    "Name[de]=Abgleich\n"
    "X-GNOME-Autostart-enabled=false\n"
    "Exec=/usr/bin/true --quiet\n"
    "Hidden=true\n"
    "# trailing comment\n"
    "\n"
    "[Desktop Action Other]\n"
    "Exec=/usr/bin/false\n"
    "Hidden=false\n";

// Works on text alone, without files, so that each byte of the rewrite can be compared.
TEST(EntryWithHidden, SetsOnlyTheSwitchKeysOfTheEntryGroup) {
    EXPECT_EQ(entry_with_hidden(kEntry, true), kEntryOff);
    // Switching on again does not bring `kEntry` back: `Hidden` stays in the file as `false`. The
    // expected text is made from `kEntryOff`, where 13 and 11 are the lengths of the replaced
    // texts, and `find` stops at the first match, which lies in the entry group.
    std::string on(kEntryOff);
    on.replace(on.find("enabled=false"), 13, "enabled=true");
    on.replace(on.find("Hidden=true"), 11, "Hidden=false");
    EXPECT_EQ(entry_with_hidden(kEntryOff, false), on);
    // No newline at the end, CRLF lines, and a second [Desktop Entry] group that readers ignore.
    EXPECT_EQ(entry_with_hidden("[Desktop Entry]\nExec=a", true), "[Desktop Entry]\nExec=a\nHidden=true");
    EXPECT_EQ(entry_with_hidden("[Desktop Entry]\r\nExec=a\r\n", true), "[Desktop Entry]\r\nExec=a\r\nHidden=true\r\n");
    // The key and the blank before the equals sign are kept, and everything after the sign is
    // replaced, so `Hidden = false` becomes `Hidden =true`.
    EXPECT_EQ(entry_with_hidden("[Desktop Entry]\nHidden = false\nExec=a\n[Desktop Entry]\nHidden=false\n", true),
              "[Desktop Entry]\nHidden =true\nExec=a\n[Desktop Entry]\nHidden=false\n");
}

// The members are initialised in the order in which they are declared: `context` needs `home` and
// `runner`, and both folder paths need `context`. Moving one up would read an object that is not
// built yet.
class StartupSwitch : public ::testing::Test {
protected:
    testing::TempHome home;
    std::shared_ptr<support::ProcessRunner> runner = support::new_process_runner();
    StartupContext context = startup_context(home.path(), runner.get());
    std::string autostart = context.config_home + "/autostart";
    std::string units = context.config_home + "/systemd/user";

    // systemctl sees the temporary home only, never a running user manager.
    StartupSwitchEnvironment environment(support::ProcessRunner& with) const {
        return {context, with, static_cast<std::uint32_t>(::getuid()), {"HOME=" + home.path()}};
    }
    // The value in the result is the new switched-off state and not a sign of success: `set(path,
    // false)` gives true. Testing the result itself only tells whether the switch went through.
    error::Result<bool> set(const std::string& path, bool enabled) {
        return set_startup_item_enabled(path, enabled, environment(*runner));
    }
    // Reads the candidates afresh from disk, so it confirms a switch independently of its reply.
    // An item that is not listed is recorded as a failure, and the false that follows merely lets
    // the caller go on.
    bool inventory_disabled(const std::string& path) const {
        for (const StartupCandidate& candidate : read_startup_candidates(context)) {
            if (candidate.path == path) return candidate.disabled;
        }
        ADD_FAILURE() << "not in the inventory: " << path;
        return false;
    }
    // Sorted because a directory is listed in no fixed order. Links and stray temporary files are
    // included, which is what the callers want to catch.
    std::vector<std::string> folder_entries(const std::string& folder) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(StartupSwitch, AnEntryIsSwitchedOffAndOnAndTheInventoryFollows) {
    const std::string path = autostart + "/sync.desktop";
    testing::write_file(path, std::string(kEntry));
    // Fixed for the one call so that the expected mode does not depend on who runs the tests: 0666
    // without the bits of 027 is 0640. It is put back before the first assertion, which could
    // leave the test early and pass the mask on to later ones.
    const mode_t previous = ::umask(027);
    const auto off = set(path, false);
    ::umask(previous);
    ASSERT_TRUE(off) << off.error().message;
    EXPECT_TRUE(*off);
    EXPECT_EQ(testing::read_text(path), kEntryOff);
    EXPECT_TRUE(inventory_disabled(path));
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640U);  // a new file: 0666 less the umask

    const auto on = set(path, true);
    ASSERT_TRUE(on) << on.error().message;
    EXPECT_FALSE(*on);
    EXPECT_FALSE(inventory_disabled(path));
    EXPECT_EQ(folder_entries(autostart), (std::vector<std::string>{"sync.desktop"}));  // no temporary left
}

// Plants links under three names that a temporary file might plausibly get. A write that opened
// such a name would follow the link and change `target`.
TEST_F(StartupSwitch, NeverWritesThroughALinkPlantedAtATemporaryName) {
    const std::string path = autostart + "/sync.desktop";
    testing::write_file(path, std::string(kEntry));
    const std::string target = home.path() + "/target";
    testing::write_file(target, "untouched");
    for (const char* name : {"sync.velmor-tmp", ".sync.velmor-tmp", "sync.desktop.velmor-tmp"}) {
        fs::create_symlink(target, autostart + "/" + name);
    }
    ASSERT_TRUE(set(path, false));
    EXPECT_EQ(testing::read_text(target), "untouched");
    EXPECT_EQ(testing::read_text(path), kEntryOff);
    // The entry and the three planted links: the switch neither removed a link nor left a file of
    // its own.
    EXPECT_EQ(folder_entries(autostart).size(), 4U);
}

// Eight threads make 20 switches each, 160 in all. Neighbouring threads start with opposite values
// and each alternates, so on and off keep meeting on the same file.
TEST_F(StartupSwitch, ConcurrentSwitchesOfOneEntryLeaveAValidEntry) {
    const std::string path = autostart + "/sync.desktop";
    testing::write_file(path, std::string(kEntry));
    std::vector<std::thread> threads;
    // Counted atomically and checked after the join, so that the worker threads report through one
    // number and not through the test library.
    std::atomic<int> failures = 0;
    for (int index = 0; index < 8; ++index) {
        threads.emplace_back([&, index] {
            for (int round = 0; round < 20; ++round) {
                if (!set(path, (index + round) % 2 == 0)) ++failures;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    const std::string text = testing::read_text(path);
    // Either state may win, but it must be complete. The text for on is derived from `kEntryOff`
    // and not from `kEntry`, because the `Hidden` key stays once it has been added.
    EXPECT_TRUE(text == kEntryOff || text == entry_with_hidden(kEntryOff, false)) << text;
    EXPECT_EQ(folder_entries(autostart), (std::vector<std::string>{"sync.desktop"}));
}

// Has both parts that a switchable service needs, a command to start and an `[Install]` section.
// The refusal test below leaves out one at a time.
constexpr std::string_view kUnit =
    "[Unit]\nDescription=Sync\n\n[Service]\nExecStart=/usr/bin/true\n\n[Install]\nWantedBy=default.target\n";

// Enabling makes a link in `default.target.wants`, named after the unit's `WantedBy`, and
// disabling removes it. That link is the whole state.
TEST_F(StartupSwitch, AUnitIsSwitchedThroughSystemctlAndTheReplyFollowsTheLinks) {
    const std::string path = units + "/sync.service";
    const std::string link = units + "/default.target.wants/sync.service";
    testing::write_file(path, std::string(kUnit));
    // No user manager runs here, so the start and stop that follow fail; the links decide the reply.
    const auto on = set(path, true);
    ASSERT_TRUE(on) << on.error().message;
    EXPECT_FALSE(*on);
    // Asks about the link itself and not about the file it points to.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
    EXPECT_FALSE(inventory_disabled(path));

    const auto off = set(path, false);
    ASSERT_TRUE(off) << off.error().message;
    EXPECT_TRUE(*off);
    EXPECT_FALSE(testing::path_exists(link));
    EXPECT_TRUE(inventory_disabled(path));
    // Unlike an autostart entry, a unit is switched without a change to its own file.
    EXPECT_EQ(testing::read_text(path), kUnit);
}

TEST_F(StartupSwitch, AFailingSystemctlFailsTheSwitchAndAFailingStopDoesNot) {
    const std::string path = units + "/sync.service";
    testing::write_file(path, std::string(kUnit));
    // Spells out the full command that is expected. The `--` ends the options, so a unit name that
    // begins with a dash cannot be taken for one.
    const auto argv = [](const char* verb) {
        return std::vector<std::string>{"/usr/bin/systemctl", "--user", verb, "--", "sync.service"};
    };
    testing::ReplayingRunner refusing;
    // Exit status 1 for `disable` is the only answer prepared. The switch must fail with it and go
    // no further.
    refusing.add({argv("disable"), 1, "", "Failed"});
    const auto refused = set_startup_item_enabled(path, false, environment(refusing));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, error::ErrorKind::Internal);
    EXPECT_EQ(refusing.calls().size(), 1U);  // no stop after a failed disable

    testing::ReplayingRunner stopping_fails;
    stopping_fails.add({argv("disable"), 0, "", ""});
    // By now `disable` has succeeded and the unit will not start at the next login, so the failing
    // `stop` with status 5 does not undo the result.
    stopping_fails.add({argv("stop"), 5, "", "Failed to stop"});
    const auto off = set_startup_item_enabled(path, false, environment(stopping_fails));
    ASSERT_TRUE(off) << off.error().message;
    EXPECT_TRUE(*off);  // nothing links the unit
    EXPECT_EQ(stopping_fails.calls(), (std::vector<std::vector<std::string>>{argv("disable"), argv("stop")}));
}

// Builds one example of each refused kind beside a valid entry, then checks the error kind and
// message, and that the files kept their text.
TEST_F(StartupSwitch, RefusesWhatIsNotAnOwnJobAndLeavesItAsItWas) {
    testing::write_file(autostart + "/sync.desktop", std::string(kEntry));
    testing::write_file(autostart + "/sub/nested.desktop", std::string(kEntry));
    testing::write_file(autostart + "/notes.desktop", "just some text\n");
    testing::write_file(autostart + "/noexec.desktop", "[Desktop Entry]\nType=Application\nName=x\n");
    testing::write_file(autostart + "/entry.txt", std::string(kEntry));
    testing::write_file(autostart + "/latin1.desktop", "[Desktop Entry]\nName=caf\xe9\nExec=/usr/bin/true\n");
    // The padding alone is 1 << 20 = 1048576 bytes, so the file passes one mebibyte although its
    // keys are valid.
    testing::write_file(autostart + "/huge.desktop",
                        "[Desktop Entry]\nExec=/usr/bin/true\nX-Long=" + std::string(1 << 20, 'a') + "\n");
    testing::write_file(home.path() + "/elsewhere.desktop", std::string(kEntry));
    // The target is a proper entry in a regular file, so it is the link itself that is refused.
    fs::create_symlink(home.path() + "/elsewhere.desktop", autostart + "/linked.desktop");
    // Opening a pipe for reading blocks until someone writes to it. The refusal has to come
    // without such an open, or the test would hang here.
    ASSERT_EQ(::mkfifo((autostart + "/pipe.desktop").c_str(), 0600), 0);
    testing::write_file(units + "/noinstall.service", "[Service]\nExecStart=/usr/bin/true\n");
    testing::write_file(units + "/noexec.service", "[Service]\nType=oneshot\n[Install]\nWantedBy=default.target\n");
    // `systemctl` reads `*` in a unit name as a pattern for verbs such as `stop`, so this name
    // could reach other units than the file it belongs to.
    testing::write_file(units + "/glob*.service", std::string(kUnit));
    testing::write_file(units + "/sync.timer", "[Timer]\nOnCalendar=daily\n[Install]\nWantedBy=timers.target\n");

    struct Refusal {
        std::string path;
        error::ErrorKind kind;
        std::string_view message;
    };
    const auto invalid = [](std::string path) { return Refusal{std::move(path), error::ErrorKind::InvalidPath, "not a usable path"}; };
    const auto argument = [](std::string path, std::string_view message) {
        return Refusal{std::move(path), error::ErrorKind::InvalidArgument, message};
    };
    // The checks show by their order: first the form of the path, then the place and kind of file,
    // then whether it exists, and last its contents. A `..` is refused even where it leads back to
    // the same folder. The explicit length 15 keeps the zero byte and the `x` behind the 13
    // characters of `/sync.desktop`, which a plain literal would cut off.
    const std::vector<Refusal> refusals{
        invalid(""),
        invalid("relative/sync.desktop"),
        invalid(autostart + "/../autostart/sync.desktop"),
        invalid(autostart + std::string("/sync.desktop\0x", 15)),
        argument("/etc/xdg/autostart/sync.desktop", kNotOwn),
        argument("/etc/systemd/system/sync.service", kNotOwn),
        argument("/etc/systemd/user/sync.service", kNotOwn),
        argument(autostart + "/sub/nested.desktop", kNotOwn),
        argument(autostart + "/linked.desktop", kNotOwn),
        argument(autostart + "/pipe.desktop", kNotOwn),
        argument(autostart + "/gone.desktop", kGone),
        argument(autostart + "/notes.desktop", kNotJob),
        argument(autostart + "/noexec.desktop", kNotJob),
        argument(autostart + "/entry.txt", kNotJob),
        argument(autostart + "/latin1.desktop", kNotJob),
        argument(autostart + "/huge.desktop", kNotJob),
        argument(units + "/noinstall.service", kNotJob),
        argument(units + "/noexec.service", kNotJob),
        argument(units + "/glob*.service", kNotJob),
        argument(units + "/sync.timer", kNotJob),
    };
    std::map<std::string, std::string> before;
    for (const std::string& folder : {autostart, units, home.path()}) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            // Leaves out folders and the pipe, which would block when read. The test follows
            // links, so `linked.desktop` is recorded with the text of its target.
            if (entry.is_regular_file()) before[entry.path()] = testing::read_text(entry.path());
        }
    }
    for (const Refusal& row : refusals) {
        SCOPED_TRACE(row.path);
        const auto result = set(row.path, false);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, row.kind);
        EXPECT_EQ(result.error().message, row.message);
    }
    for (const auto& [path, text] : before) EXPECT_EQ(testing::read_text(path), text) << path;

    // The same item named with "." components and doubled slashes is accepted.
    const auto accepted = set("/" + autostart + "/./sync.desktop", false);
    ASSERT_TRUE(accepted) << accepted.error().message;
    EXPECT_EQ(testing::read_text(autostart + "/sync.desktop"), kEntryOff);
}

// Checks the two owners one after the other. The file goes back to root before the folder is given
// away, so the second refusal can come from the folder alone.
TEST_F(StartupSwitch, RefusesAFileOrFolderOfAnotherOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
    const std::string path = autostart + "/sync.desktop";
    testing::write_file(path, std::string(kEntry));
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    auto result = set(path, false);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, kNotOwn);
    ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
    ASSERT_EQ(::chown(autostart.c_str(), 65534, 65534), 0);
    result = set(path, false);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, kNotOwn);
    EXPECT_EQ(testing::read_text(path), kEntry);
}

// The same switch through the command interface, where the reply is JSON: `true` means that the
// item is now off, although the request said `enabled` false.
TEST(SetStartupItemEnabledCommand, RepliesTheNewSwitchedOffValue) {
    testing::TestApp app;
    const std::string path = app.home.path() + "/.config/autostart/sync.desktop";
    testing::write_file(path, std::string(kEntry));
    auto reply = app.invoke("security_set_startup_item_enabled", nlohmann::json{{"path", path}, {"enabled", false}});
    ASSERT_TRUE(reply && reply->ok) << (reply ? reply->json : "no reply");
    EXPECT_EQ(reply->json, "true");
    reply = app.invoke("security_set_startup_item_enabled",
                       nlohmann::json{{"path", "/etc/xdg/autostart/sync.desktop"}, {"enabled", true}});
    ASSERT_TRUE(reply && !reply->ok);
    const auto error = nlohmann::json::parse(reply->json);
    EXPECT_EQ(error["kind"], "InvalidArgument");
    // The command layer puts its own prefix before the message, so it differs from the text that
    // the direct calls above compare.
    EXPECT_EQ(error["message"], "Invalid request: " + std::string(kNotOwn));
}

}  // namespace
}  // namespace velmor::security
