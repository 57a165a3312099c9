// What starts by itself: the location table, the autostart and unit-file
// readers, crontabs and the plain readers, each over a fixture tree below a
// temporary root.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "fakes/replaying_runner.hpp"
#include "security/startup.hpp"
#include "support/temp_home.hpp"

namespace velmor::security {
namespace {

namespace fs = std::filesystem;

// The mode matters to several readers: a bare command name counts as found, and a script such as
// rc.local as active, only when the file can be executed. Plain write_file serves where that bit
// must be absent or is irrelevant.
void write_executable(const std::string& path, const std::string& content = "#!/bin/sh\n") {
    testing::write_file(path, content);
    ::chmod(path.c_str(), 0755);
}

// Arguments run target first, as with ln -s. The target is stored as given and need not exist, so
// tests can use relative targets, which resolve from the link's own folder, and even a link to
// itself. An existing entry at the link's place makes create_symlink throw.
void link(const std::string& target, const std::string& at) {
    fs::create_directories(fs::path(at).parent_path());
    fs::create_symlink(target, at);
}

// A home and a root folder side by side in one temporary folder.
class StartupFixture : public ::testing::Test {
protected:
    testing::TempHome temp;
    // Tests change this between reads, for instance the current desktop or the runner; read()
    // passes it on afresh each time, so a change takes effect with the next call.
    StartupContext context;

    // Leaves current_desktop and runner at their defaults, so a test that needs either sets it
    // before calling read(). Only the root and home folders are created here.
    void SetUp() override {
        context.root = temp.path() + "/root";
        context.home = temp.path() + "/home";
        context.config_home = context.home + "/.config";
        context.data_home = context.home + "/.local/share";
        // Written without the fixture root: the readers put the root in front, which is why tests
        // place these files with root("/etc/xdg/autostart/").
        context.config_dirs = {"/etc/xdg"};
        // Unlike config_dirs this is a complete path outside the root folder. It holds only what a
        // test puts there, so a command such as sleep stays unresolved whatever the machine has
        // installed.
        context.path_variable = temp.path() + "/bin";
        // These two values fill the <release> and <multiarch> parts of location keys, giving for
        // example /lib/modules/6.1.0-test/updates below the root.
        context.kernel_release = "6.1.0-test";
        context.multiarch = "x86_64-linux-gnu";
        context.user = "alice";
        fs::create_directories(context.root);
        fs::create_directories(context.home);
    }
    std::string root(const std::string& path) const { return context.root + path; }

    // Picks the table row whose linux_home equals the argument character for character,
    // placeholders such as $XDG_CONFIG_HOME included, and runs the reader on it with the current
    // context.
    std::vector<StartupCandidate> read(std::string_view linux_home) const {
        for (const StartupLocation& location : kStartupLocations) {
            if (location.linux_home == linux_home) return read_startup_location(location, context);
        }
        // A mistyped key has to fail here, since the empty list returned next would satisfy every
        // test that expects nothing to be found.
        ADD_FAILURE() << "no location " << linux_home;
        return {};
    }
    // Returns the first match, or null when no label fits. The pointer leads into the vector
    // passed in, so that vector must be kept in a variable for as long as the result is used.
    static const StartupCandidate* find(const std::vector<StartupCandidate>& all, std::string_view label) {
        const auto found = std::find_if(all.begin(), all.end(), [&](const auto& c) { return c.label == label; });
        return found == all.end() ? nullptr : &*found;
    }
};

TEST(StartupCategories, LabelsAndExplanationsSpeakOfLinux) {
    EXPECT_EQ(category_label(StartupCategory::launch_agent), "Autostart entry");
    EXPECT_EQ(category_label(StartupCategory::launch_daemon), "System service");
    EXPECT_EQ(category_label(StartupCategory::kernel_extension), "Kernel module");
    EXPECT_EQ(category_label(StartupCategory::cron_job), "Scheduled job (cron)");
    EXPECT_EQ(category_explanation(StartupCategory::quick_look_plugin),
              "Loaded whenever a file is previewed in Files.");
    EXPECT_EQ(category_name(StartupCategory::sudoers_rule), "sudoers_rule");
    // Walks the enum by number from 0, so it covers every category only while sudoers_rule is the
    // last enumerator and the values have no gaps. A category added behind it needs a new upper
    // bound here.
    for (int index = 0; index <= static_cast<int>(StartupCategory::sudoers_rule); ++index) {
        const auto category = static_cast<StartupCategory>(index);
        for (const std::string_view text : {category_label(category), category_explanation(category)}) {
            // The search is case-sensitive, and the trailing blank or full stop is part of the
            // word: "Mac " does not hit "Machine", and "Launch " does not hit "Launched".
            for (const std::string_view word : {"macOS", "Mac ", "Mac.", "Finder", "System Settings", "Launch "}) {
                EXPECT_EQ(text.find(word), std::string_view::npos) << text;
            }
        }
    }
}

// Fourteen files go into the user's folder, each differing in one respect. Eight are listed, some
// of them as disabled, and six are left out entirely: noexec, link, broken, latin1, huge and
// upper.
TEST_F(StartupFixture, AutostartEntriesFollowTheXdgRules) {
    write_executable(temp.path() + "/bin/tool");
    const std::string user = context.config_home + "/autostart/";
    const std::string system = root("/etc/xdg/autostart/");
    // Ends with a newline inside the group, so each file can append further keys, its Name among
    // them.
    const std::string head = "[Desktop Entry]\nType=Application\nExec=tool --x\n";
    testing::write_file(user + "plain.desktop", head + "Name=Plain\nName[de]=Schlicht\n");
    testing::write_file(user + "hidden.desktop", head + "Name=Hidden\nHidden=true\n");
    testing::write_file(user + "off.desktop", head + "Name=Off\nX-GNOME-Autostart-enabled=false\n");
    // The program in Exec exists, but the one in TryExec does not; that switches the entry off
    // without removing it from the list.
    testing::write_file(user + "tryexec.desktop", head + "Name=TryExec\nTryExec=missing-tool\n");
    testing::write_file(user + "only.desktop", head + "Name=Only\nOnlyShowIn=KDE;\n");
    testing::write_file(user + "not.desktop", head + "Name=Not\nNotShowIn=GNOME;\n");
    testing::write_file(user + "noexec.desktop", "[Desktop Entry]\nType=Application\nName=NoExec\n");
    testing::write_file(user + "link.desktop", "[Desktop Entry]\nType=Link\nName=Link\nExec=tool\n");
    // Without a Name the label falls back to the file name without its extension. The quotes keep
    // the blank inside the program path, and the field code %U is not taken as a program.
    testing::write_file(user + "quoted.desktop", "[Desktop Entry]\nType=Application\nExec=\"/opt/My App/run\" %U\n");
    testing::write_file(user + "shell.desktop",
                        "[Desktop Entry]\nType=Application\nName=Shell\nExec=sh -c \"sleep 5 && tool --later\"\n");
    // The quote is never closed, so no command can be read from the line and the entry is dropped.
    testing::write_file(user + "broken.desktop", "[Desktop Entry]\nType=Application\nName=Broken\nExec=\"/opt/app\n");
    // The byte e9 is an accented letter in Latin-1 but not valid UTF-8 before a newline; the file
    // is left out as a whole.
    testing::write_file(user + "latin1.desktop", head + "Name=Caf\xe9\n");
    // The comment alone is 1,048,576 characters long, which puts the file just over 1 MiB, and it
    // is not listed.
    testing::write_file(user + "huge.desktop", head + "Name=Huge\nComment=" + std::string(1 << 20, 'x') + "\n");
    // The extension is compared with case, so this file is not an autostart entry.
    testing::write_file(user + "upper.DESKTOP", head + "Name=Upper\n");
    testing::write_file(system + "plain.desktop", head + "Name=System plain\n");
    testing::write_file(system + "other.desktop", head + "Name=System other\n");

    const auto own = read("$XDG_CONFIG_HOME/autostart");
    std::vector<std::string> labels;
    for (const auto& candidate : own) labels.push_back(candidate.label);
    // A byte-wise sort of the labels would put "quoted" last, behind the capitals. The expected
    // order ignores case, which here is also the order of the file names.
    EXPECT_EQ(labels, (std::vector<std::string>{"Hidden", "Not", "Off", "Only", "Plain", "quoted", "Shell", "TryExec"}));
    EXPECT_EQ(find(own, "Shell")->program, "sleep");  // not on the fixture's PATH
    // The script given to sh -c is split at &&: its first command becomes the program, the others
    // land here. The shell itself is not reported.
    EXPECT_EQ(find(own, "Shell")->other_programs, std::vector<std::string>{temp.path() + "/bin/tool"});
    EXPECT_EQ(find(own, "Plain")->program, temp.path() + "/bin/tool");
    EXPECT_EQ(find(own, "quoted")->program, "/opt/My App/run");
    EXPECT_TRUE(find(own, "Plain")->check_signature);
    // Three separate reasons lead to the same flag: Hidden=true, the GNOME autostart key set to
    // false, and a TryExec program that cannot be found.
    for (const char* off : {"Hidden", "Off", "TryExec"}) EXPECT_TRUE(find(own, off)->disabled) << off;
    // Without a current desktop, OnlyShowIn and NotShowIn exclude nothing.
    EXPECT_FALSE(find(own, "Only")->disabled);
    EXPECT_FALSE(find(own, "Not")->disabled);

    // A colon-separated list in which any name may match. OnlyShowIn=KDE shares no name with it,
    // while NotShowIn=GNOME hits its second one, so both entries turn off on the next read.
    context.current_desktop = "ubuntu:GNOME";
    const auto on_gnome = read("$XDG_CONFIG_HOME/autostart");
    EXPECT_TRUE(find(on_gnome, "Only")->disabled);
    EXPECT_TRUE(find(on_gnome, "Not")->disabled);
    EXPECT_FALSE(find(on_gnome, "Plain")->disabled);

    // The user's plain.desktop replaces the system's.
    const auto global = read("$XDG_CONFIG_DIRS/autostart");
    // A replaced system entry stays in the list, marked as disabled. The match goes by file name,
    // since the Name values "Plain" and "System plain" differ.
    ASSERT_EQ(global.size(), 2u);
    EXPECT_TRUE(find(global, "System plain")->disabled);
    EXPECT_FALSE(find(global, "System other")->disabled);
    EXPECT_EQ(find(global, "System other")->path, system + "other.desktop");
}

// Unit files lie in the vendor folder, and the links in the .wants folders under /etc say which
// are enabled. Of the fourteen units linked by the loop, reset, masked and target.target yield
// nothing; the remaining eleven and the getty template make the twelve expected rows.
TEST_F(StartupFixture, UnitFilesWithDropInsMasksInstancesAndTriggers) {
    const std::string etc = root("/etc/systemd/system/");
    const std::string lib = root("/usr/lib/systemd/system/");
    // Gives bare.service something to find: its ExecStart has no path, and the result is expected
    // as /usr/bin/bare-daemon, without the fixture root in front.
    write_executable(root("/usr/bin/bare-daemon"));
    testing::write_file(lib + "plain.service", "[Unit]\nDescription=x\n[Service]\nExecStart=/usr/sbin/plain -d\n");
    testing::write_file(lib + "bare.service", "[Service]\n# comment\n; comment\nExecStart=bare-daemon --now\n");
    // The characters -, ! and @ before the path are systemd's modifiers and not part of it. With @
    // the second word is the name passed to the process, so it must not be mistaken for a program.
    testing::write_file(lib + "prefixed.service", "[Service]\nExecStart=-!@/usr/bin/prefixed prefixed-name\n");
    // In the file each doubled backslash is a single one at the end of a line, so three lines join
    // into one command even though the first holds nothing after the equals sign.
    testing::write_file(lib + "continued.service", "[Service]\nExecStart=\\\n  /usr/bin/continued \\\n  --flag\n");
    testing::write_file(lib + "replaced.service", "[Service]\nExecStart=/usr/bin/old\n");
    // An empty ExecStart= clears what the unit file set. Without that rule /usr/bin/old would
    // still be reported beside or instead of /usr/bin/new.
    testing::write_file(lib + "replaced.service.d/10-new.conf", "[Service]\nExecStart=\nExecStart=/usr/bin/new\n");
    testing::write_file(lib + "reset.service", "[Service]\nExecStart=/usr/bin/gone\n");
    // The drop-in lies under /etc while its unit lies in the vendor folder, so drop-ins have to be
    // collected from both. It leaves no command at all, and the unit vanishes from the result.
    testing::write_file(etc + "reset.service.d/override.conf", "[Service]\nExecStart=\n");
    // Linked below as tty1 and tty2; both instances come from this one template and are reported
    // once, under the template's name.
    testing::write_file(lib + "getty@.service", "[Service]\nExecStart=/sbin/agetty %I\n");
    testing::write_file(lib + "masked.service", "[Service]\nExecStart=/usr/bin/masked\n");
    // A link to /dev/null under /etc masks the vendor unit of the same name. It wins over the
    // .wants link made below, so the unit is not listed.
    link("/dev/null", etc + "masked.service");
    // In a [Socket] section Service= names the unit to start, and Unit= carries no meaning there.
    // The socket is therefore listed with the program of served.service.
    testing::write_file(lib + "listen.socket", "[Socket]\nListenStream=1\nUnit=ignored.service\nService=served.service\n");
    testing::write_file(lib + "served.service", "[Service]\nExecStart=/usr/bin/served\n");
    // With no Unit= a timer starts the service that shares its name, here nightly.service.
    testing::write_file(lib + "nightly.timer", "[Timer]\nOnCalendar=daily\n");
    testing::write_file(lib + "nightly.service", "[Service]\nExecStart=/usr/bin/nightly\n");
    testing::write_file(lib + "target.target", "[Unit]\n");
    // Accept=yes starts one instance per connection, so the program comes from the template
    // sshd@.service and not from an sshd.service.
    testing::write_file(lib + "sshd.socket", "[Socket]\nListenStream=22\nAccept=yes\n");
    testing::write_file(lib + "sshd@.service", "[Service]\nExecStart=-/usr/sbin/sshd -i\n");
    // Through a shell, what runs is what its script names.
    testing::write_file(lib + "wrapped.service",
                        "[Service]\nExecStart=/bin/sh -c 'test -x /usr/bin/wrapped && exec /usr/bin/wrapped --now'\n");
    // The c may be bundled with other options, as in -ec. The semicolon separates two commands,
    // giving /usr/bin/first as the program and /usr/bin/second among the others.
    testing::write_file(lib + "two.service", "[Service]\nExecStart=/bin/sh -ec \"/usr/bin/first; /usr/bin/second\"\n");
    // The script names nothing but a builtin, so the shell is the only program left to report.
    testing::write_file(lib + "builtins.service", "[Service]\nExecStart=/bin/sh -c 'true'\n");
    for (const char* unit : {"plain.service", "bare.service", "prefixed.service", "continued.service",
                             "replaced.service", "reset.service", "masked.service", "listen.socket",
                             "nightly.timer", "target.target", "sshd.socket", "wrapped.service", "two.service",
                             "builtins.service"}) {
        link(lib + unit, etc + "multi-user.target.wants/" + unit);
    }
    link(lib + "getty@.service", etc + "getty.target.wants/getty@tty1.service");
    link(lib + "getty@.service", etc + "getty.target.wants/getty@tty2.service");
    // The link points at itself and can never be resolved. The reader has to pass over it and
    // still list the other folders.
    link(etc + "sockets.target.wants/loop.service", etc + "sockets.target.wants/loop.service");
    // Vendor links are the system's own and are not read.
    link(lib + "served.service", lib + "multi-user.target.wants/served.service");

    const auto units = read("/etc/systemd/system");
    std::vector<std::pair<std::string, std::string>> found;
    for (const auto& c : units) found.emplace_back(c.label, c.program);
    // The order counts too: getty.target.wants comes before multi-user.target.wants, and within a
    // folder the units follow by name. That is why the getty template stands ahead of
    // bare.service.
    EXPECT_EQ(found, (std::vector<std::pair<std::string, std::string>>{
                         {"getty@.service", "/sbin/agetty"},
                         {"bare.service", "/usr/bin/bare-daemon"},
                         {"builtins.service", "/bin/sh"},
                         {"continued.service", "/usr/bin/continued"},
                         {"listen.socket", "/usr/bin/served"},
                         {"nightly.timer", "/usr/bin/nightly"},
                         {"plain.service", "/usr/sbin/plain"},
                         {"prefixed.service", "/usr/bin/prefixed"},
                         {"replaced.service", "/usr/bin/new"},
                         {"sshd.socket", "/usr/sbin/sshd"},
                         {"two.service", "/usr/bin/first"},
                         {"wrapped.service", "/usr/bin/wrapped"},
                     }));
    EXPECT_EQ(find(units, "two.service")->other_programs, std::vector<std::string>{"/usr/bin/second"});
    EXPECT_TRUE(find(units, "wrapped.service")->other_programs.empty());
    // A system timer is filed as a periodic script, whereas a timer from the user units folder,
    // tested further down, counts as a cron job.
    EXPECT_EQ(find(units, "nightly.timer")->category, StartupCategory::periodic_script);
    EXPECT_EQ(find(units, "plain.service")->category, StartupCategory::launch_daemon);
    // The path is that of the unit file behind the link, fixture root included, while program
    // values are given as the unit writes them.
    EXPECT_EQ(find(units, "plain.service")->path, lib + "plain.service");
}

// The user's own folder is read differently from the system's: units lying directly in it are
// listed even when no .wants link enables them, with disabled telling the two apart.
TEST_F(StartupFixture, OwnUnitsAreSwitchedOffUnlessLinked) {
    const std::string own = context.config_home + "/systemd/user/";
    testing::write_file(own + "on.service", "[Service]\nExecStart=/home/alice/bin/on\n");
    testing::write_file(own + "off.service", "[Service]\nExecStart=/home/alice/bin/off\n");
    testing::write_file(own + "nothing.service", "[Service]\nType=oneshot\n");
    // In the user's own folder a mask is shown as a disabled entry; in the system folder a masked
    // unit is left out.
    link("/dev/null", own + "masked.service");
    link(own + "on.service", own + "default.target.wants/on.service");
    // This timer names its service explicitly, and job.service differs from the timer's own name,
    // so falling back to the shared name would find nothing.
    testing::write_file(root("/usr/lib/systemd/user/timer.timer"), "[Timer]\nUnit=job.service\n");
    testing::write_file(root("/usr/lib/systemd/user/job.service"), "[Service]\nExecStart=/usr/bin/job\n");
    link(root("/usr/lib/systemd/user/timer.timer"), root("/etc/systemd/user/timers.target.wants/timer.timer"));

    // Giving a file to another user takes root rights, so this case is exercised only when the
    // tests run as root. The expected count below is the same either way.
    if (::getuid() == 0) {
        // A unit that links to another user's file is not read.
        testing::write_file(temp.path() + "/other/theirs.service", "[Service]\nExecStart=/usr/bin/theirs\n");
        ASSERT_EQ(::chown((temp.path() + "/other/theirs.service").c_str(), 65534, 65534), 0);
        link(temp.path() + "/other/theirs.service", own + "theirs.service");
    }
    const auto units = read("$XDG_CONFIG_HOME/systemd/user");
    // These are masked, off and on. The service without ExecStart has nothing to run and does not
    // appear, nor does the foreign one.
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(units[0].label, "masked.service");
    EXPECT_TRUE(units[0].disabled);
    EXPECT_EQ(units[1].label, "off.service");
    EXPECT_TRUE(units[1].disabled);
    EXPECT_EQ(units[2].label, "on.service");
    EXPECT_FALSE(units[2].disabled);
    EXPECT_EQ(units[2].program, "/home/alice/bin/on");

    const auto global = read("/etc/systemd/user");
    ASSERT_EQ(global.size(), 1u);
    EXPECT_EQ(global[0].program, "/usr/bin/job");
    EXPECT_EQ(global[0].category, StartupCategory::cron_job);

    // This function takes the path of a single unit and needs no context. A service without a
    // command gives nullopt, not a job with an empty program.
    EXPECT_EQ(read_launchd_job(own + "on.service"), (LaunchdJob{"on.service", "/home/alice/bin/on", false}));
    EXPECT_EQ(read_launchd_job(own + "nothing.service"), std::nullopt);
}

struct CronCase {
    const char* name;
    std::string line;
    // No value means that the crontab must yield no candidate at all, as with a comment or a bare
    // environment line.
    std::optional<std::string> label;
    std::string program;
};

// StartupFixture already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in that base a second time.
class CronLines : public StartupFixture, public ::testing::WithParamInterface<CronCase> {};

// In the rows, "<HOME>" stands for the home folder; the text before the last
// line sets the crontab's environment.
TEST_P(CronLines, UserCrontabFollowsTheCronLineRule) {
    // Both tools exist for every row. Whether a bare name resolves then depends on the search path
    // alone: run-parts is found by default, local-tool only in the row that sets PATH to include
    // /usr/local/bin.
    write_executable(root("/usr/bin/run-parts"));
    write_executable(root("/usr/local/bin/local-tool"));
    const auto expand = [&](std::string text) {
        const std::string_view marker = "<HOME>";
        // The search resumes where the last replacement began. That ends only because the home
        // folder's path does not itself contain the marker.
        for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) {
            text.replace(at, marker.size(), context.home);
        }
        return text;
    };
    testing::ReplayingRunner runner;
    // The reply stands for a successful crontab -l. The added newline ends the last line, which
    // the rows leave open.
    runner.add({{"/usr/bin/crontab", "-l"}, 0, expand(GetParam().line) + "\n", ""});
    context.runner = &runner;
    const auto found = read("crontab -l");
    if (!GetParam().label) {
        EXPECT_TRUE(found.empty());
        return;
    }
    // One crontab line makes one candidate, however many programs it runs.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].label, expand(*GetParam().label));
    // Joins the main program and the others into one list, in order. For "local-tool; run-parts
    // /x" that is /usr/local/bin/local-tool followed by /usr/bin/run-parts, compared with the
    // row's text split at blanks.
    std::vector<std::string> programs{found[0].program};
    programs.insert(programs.end(), found[0].other_programs.begin(), found[0].other_programs.end());
    std::vector<std::string> expected;
    std::istringstream words(GetParam().program);
    for (std::string word; words >> word;) expected.push_back(expand(word));
    EXPECT_EQ(programs, expected);
    // The path is built from the user name in the context. Nothing was written there, and the
    // fixture root is not put in front.
    EXPECT_EQ(found[0].path, "/var/spool/cron/crontabs/alice");
}

// `program` lists every program, separated by blanks.
INSTANTIATE_TEST_SUITE_P(
    Table, CronLines,
    ::testing::Values(CronCase{"five_fields", "*/5 * * * * /usr/bin/backup --all", "alice: /usr/bin/backup --all",
                               "/usr/bin/backup"},
                      CronCase{"reboot_with_option", "@reboot   /opt/run\t-q", "alice: /opt/run -q", "/opt/run"},
                      CronCase{"builtin_then_relative", "0 1 * * * cd /tmp && ./x", "alice: cd /tmp && ./x", "<HOME>/x"},
                      CronCase{"bare_name_on_crons_path", "0 1 * * * test -d /x || run-parts /etc/x",
                               "alice: test -d /x || run-parts /etc/x", "/usr/bin/run-parts"},
                      CronCase{"path_set_by_the_crontab", "PATH=/usr/local/bin:/usr/bin\n@daily local-tool; run-parts /x",
                               "alice: local-tool; run-parts /x", "/usr/local/bin/local-tool /usr/bin/run-parts"},
                      CronCase{"not_on_the_path", "@daily local-tool", "alice: local-tool", "local-tool"},
                      CronCase{"only_builtins_run_the_shell", "SHELL=/bin/bash\n@daily cd /tmp && true",
                               "alice: cd /tmp && true", "/bin/bash"},
                      CronCase{"home_and_percent", "@daily $HOME/bin/report % input \\% more", "alice: $HOME/bin/report % input \\% more",
                               "<HOME>/bin/report"},
                      CronCase{"environment", "MAILTO=a@b", std::nullopt, ""},
                      CronCase{"comment", "  # 0 1 * * * /bin/x", std::nullopt, ""},
                      CronCase{"schedule_only", "0 1 * * *", std::nullopt, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartupFixture, SystemCrontabsSkipTheUserFieldAndIgnoredNames) {
    write_executable(root("/usr/sbin/run-parts"));
    // The sixth field is the user and belongs neither to the label nor to the command. After it cd
    // is passed over as a builtin, and run-parts is looked up through the PATH line, which leads
    // to /usr/sbin.
    testing::write_file(root("/etc/crontab"), "SHELL=/bin/sh\nPATH=/usr/sbin:/usr/bin\n"
                                              "17 * * * * root cd / && run-parts /etc/cron.hourly\n");
    testing::write_file(root("/etc/cron.d/e2scrub_all"), "@reboot root /sbin/e2scrub_all -A\n");
    // The dot in its name rules this file out, as it does for cron itself, so leftovers from
    // package upgrades are not reported as jobs.
    testing::write_file(root("/etc/cron.d/backup.dpkg-old"), "@reboot root /bin/old\n");
    // Not valid UTF-8, so no candidate comes from this file even though its name is acceptable.
    testing::write_file(root("/etc/cron.d/latin1"), "@reboot root /bin/caf\xe9\n");
    const auto crontab = read("/etc/crontab");
    ASSERT_EQ(crontab.size(), 1u);
    // System crontabs put the file name before the colon, where the user's crontab has the user
    // name.
    EXPECT_EQ(crontab[0].label, "crontab: cd / && run-parts /etc/cron.hourly");
    EXPECT_EQ(crontab[0].program, "/usr/sbin/run-parts");
    const auto cron_d = read("/etc/cron.d");
    ASSERT_EQ(cron_d.size(), 1u);
    EXPECT_EQ(cron_d[0].label, "e2scrub_all: /sbin/e2scrub_all -A");
    EXPECT_EQ(cron_d[0].program, "/sbin/e2scrub_all");

    // "no crontab for nobody" (exit 1) and a tool that cannot start list nothing.
    testing::ReplayingRunner runner({"crontab/no_crontab"});
    context.runner = &runner;
    EXPECT_TRUE(read("crontab -l").empty());
    // Shows that the empty list came from asking the tool once, not from skipping the call.
    EXPECT_EQ(runner.calls_of("/usr/bin/crontab"), 1u);
    testing::ReplayingRunner listed({"crontab/listed"});
    context.runner = &listed;
    const auto own = read("crontab -l");
    ASSERT_EQ(own.size(), 2u);
    EXPECT_EQ(own[0].label, "alice: /usr/bin/backup --all");
    EXPECT_EQ(own[1].label, "alice: /opt/run -q");
    // Holds no recorded reply, which stands in for the tool that cannot start.
    testing::ReplayingRunner empty;
    context.runner = &empty;
    EXPECT_TRUE(read("crontab -l").empty());
}

TEST_F(StartupFixture, PlainReadersFilesScriptsBundlesAndPolicies) {
    // An empty startup file runs nothing, so it is expected to be missing from the result although
    // it exists.
    testing::write_file(context.home + "/.zshrc", "");
    testing::write_file(context.home + "/.bashrc", "alias x=y\n");
    testing::write_file(root("/etc/sudoers.d/admins"), "x");
    // Neither backup copies ending in a tilde nor names that start with a dot are in effect in
    // sudoers.d, so only admins is expected.
    testing::write_file(root("/etc/sudoers.d/admins~"), "x");
    testing::write_file(root("/etc/sudoers.d/.hidden"), "x");
    testing::write_file(root("/etc/cron.daily/logrotate"), "x");
    testing::write_file(root("/etc/cron.daily/.placeholder"), "");
    // Here the extension is matched without regard to case, unlike .desktop for autostart entries;
    // README has none and is skipped.
    testing::write_file(root("/usr/lib/x86_64-linux-gnu/security/pam_x.SO"), "x");
    testing::write_file(root("/usr/lib/x86_64-linux-gnu/security/README"), "x");
    // Lies one folder below updates and is compressed, so the reader must descend into subfolders
    // and accept .ko with a further suffix.
    testing::write_file(root("/lib/modules/6.1.0-test/updates/dkms/vbox.ko.zst"), "x");
    testing::write_file(root("/etc/dconf/db/local.d/locks/screensaver"), "x");
    // The folder lacks the .d ending that the location's pattern asks for, so its lock is not
    // listed.
    testing::write_file(root("/etc/dconf/db/local/locks/ignored"), "x");
    write_executable(root("/etc/init.d/legacy"));
    write_executable(root("/etc/init.d/replaced"));
    write_executable(root("/etc/init.d/unlinked"));
    // An init script counts only through an S link in a runlevel folder. The K link of "unlinked"
    // stops a service rather than starting it, and "replaced" drops out because a systemd unit of
    // the same name takes its place.
    link("../init.d/legacy", root("/etc/rc2.d/S01legacy"));
    link("../init.d/replaced", root("/etc/rc3.d/S02replaced"));
    link("../init.d/unlinked", root("/etc/rc0.d/K01unlinked"));
    testing::write_file(root("/usr/lib/systemd/system/replaced.service"), "[Service]\nExecStart=/bin/r\n");
    testing::write_file(root("/etc/rc.local"), "exit 0\n");
    // The file is always called Default, so the label is taken from the folder, PostSession.
    write_executable(root("/etc/gdm3/PostSession/Default"));
    write_executable(temp.path() + "/bin/evince-thumbnailer");
    testing::write_file(root("/usr/share/thumbnailers/evince.thumbnailer"),
                        "[Thumbnailer Entry]\nTryExec=evince-thumbnailer\nExec=evince-thumbnailer -s %s %u %o\n");

    const auto labels = [](const std::vector<StartupCandidate>& found) {
        std::vector<std::string> names;
        for (const auto& c : found) names.push_back(c.label);
        return names;
    };
    EXPECT_TRUE(read("~/.zshrc").empty());
    EXPECT_EQ(labels(read("~/.bashrc")), std::vector<std::string>{".bashrc"});
    EXPECT_EQ(labels(read("/etc/sudoers.d")), std::vector<std::string>{"admins"});
    EXPECT_EQ(labels(read("/etc/cron.daily")), std::vector<std::string>{"logrotate"});
    EXPECT_EQ(labels(read("/usr/lib/<multiarch>/security")), std::vector<std::string>{"pam_x.SO"});
    EXPECT_EQ(labels(read("/lib/modules/<release>/updates")), std::vector<std::string>{"vbox.ko.zst"});
    EXPECT_EQ(labels(read("/etc/dconf/db/*.d/locks")), std::vector<std::string>{"screensaver"});
    EXPECT_EQ(labels(read("/etc/init.d")), std::vector<std::string>{"legacy"});
    EXPECT_TRUE(read("/etc/rc.local").empty());  // not executable
    const auto hooks = read("/etc/gdm3/PostSession/Default");
    ASSERT_EQ(hooks.size(), 1u);
    EXPECT_EQ(hooks[0].label, "PostSession");
    EXPECT_FALSE(hooks[0].check_signature);
    const auto thumbnailers = read("/usr/share/thumbnailers");
    ASSERT_EQ(thumbnailers.size(), 1u);
    EXPECT_EQ(thumbnailers[0].label, "evince");
    EXPECT_EQ(thumbnailers[0].program, temp.path() + "/bin/evince-thumbnailer");
}

// Supplies the expected side of the comparison with the real machine: the sorted names of enabled
// services, sockets and timers as systemctl reports them. With global set it covers the units
// enabled for all users' sessions.
std::vector<std::string> systemctl_enabled(bool global) {
    support::ProcessRequest request;
    request.argv = {"/usr/bin/systemctl", "list-unit-files", "--state=enabled", "--no-legend", "--no-pager"};
    // Inserted right behind the program name, giving systemctl --global list-unit-files and so on.
    if (global) request.argv.insert(request.argv.begin() + 1, "--global");
    // The C locale keeps the output stable, and offline mode lets systemctl work from the unit
    // files without a running manager, as in a container.
    request.environment = {"LC_ALL=C", "SYSTEMD_OFFLINE=1"};
    const auto outcome = support::new_process_runner()->run(request);
    // Does not stop the function, because a fatal assertion cannot be used where a value is
    // returned. The check after it keeps a missing outcome from being read.
    EXPECT_TRUE(outcome && outcome->exit_code == 0);
    std::vector<std::string> names;
    if (!outcome) return names;
    std::istringstream lines(outcome->out);
    std::string name;
    std::string rest;
    // Takes the first word of each line as the unit name and lets getline swallow the state
    // columns, so the next round starts on a new line.
    while (lines >> name && std::getline(lines, rest)) {
        // Keeps the three kinds the reader reports; targets, paths and others would otherwise
        // appear on this side only.
        if (name.ends_with(".service") || name.ends_with(".socket") || name.ends_with(".timer")) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The readers order by folder first, so both sides are sorted the same way before comparing.
// Duplicates are kept, and a unit reported twice makes the comparison fail.
std::vector<std::string> sorted_labels(const std::vector<StartupCandidate>& found) {
    std::vector<std::string> labels;
    for (const auto& candidate : found) labels.push_back(candidate.label);
    std::sort(labels.begin(), labels.end());
    return labels;
}

// The key must be in the table, since the search result is dereferenced directly. The reference
// leads into the table itself and stays valid.
const StartupLocation& location_of(std::string_view linux_home) {
    return *std::find_if(kStartupLocations.begin(), kStartupLocations.end(),
                         [&](const StartupLocation& location) { return location.linux_home == linux_home; });
}

TEST(StartupOnThisMachine, EnabledUnitsAreWhatSystemctlListsAsEnabled) {
    if (::access("/usr/bin/systemctl", X_OK) != 0) GTEST_SKIP() << "systemctl is not installed";
    testing::TempHome home;
    const StartupContext context = startup_context(home.path(), nullptr);
    EXPECT_EQ(sorted_labels(read_startup_location(location_of("/etc/systemd/system"), context)),
              systemctl_enabled(false));
    EXPECT_EQ(sorted_labels(read_startup_location(location_of("/etc/systemd/user"), context)),
              systemctl_enabled(true));
}

TEST(StartupOnThisMachine, SystemAutostartEntriesAndCronFiles) {
    testing::TempHome home;
    const StartupContext context = startup_context(home.path(), nullptr);
    std::size_t entries = 0;
    // Each comparison adds 0 or 1. Disabled entries count as well, because the reader lists them
    // with a flag instead of dropping them.
    for (const std::string& path : list_directory_sorted("/etc/xdg/autostart")) entries += path.ends_with(".desktop");
    const auto autostart = read_startup_location(location_of("$XDG_CONFIG_DIRS/autostart"), context);
    EXPECT_EQ(autostart.size(), entries);
    for (const auto& candidate : autostart) {
        // A command that cannot be found keeps its bare name, so a leading slash shows that the
        // lookup succeeded.
        EXPECT_TRUE(candidate.program.starts_with("/")) << candidate.path << " runs " << candidate.program;
    }
    // The stock crontabs start their lines with builtins ("cd / && run-parts
    // ...", "test -e ... || /sbin/e2scrub_all"): each names a program that is there.
    for (const std::string_view location : {"/etc/crontab", "/etc/cron.d"}) {
        for (const auto& candidate : read_startup_location(location_of(location), context)) {
            // Cuts off the file name at the first ": ", so later colons in the command survive.
            // From "crontab: cd / && run-parts" the colon is at 7 and the command starts at 9.
            const std::string command = candidate.label.substr(candidate.label.find(": ") + 2);
            // A command that begins this way would mean the user field had been read as part of
            // it.
            EXPECT_FALSE(command.starts_with("root ")) << candidate.label;
            struct stat status {};
            EXPECT_EQ(::stat(candidate.program.c_str(), &status), 0) << candidate.label << " runs " << candidate.program;
            EXPECT_TRUE(candidate.program.starts_with("/")) << candidate.label;
        }
    }
}

struct OwnCase {
    const char* name;
    StartupCategory category;
    std::string path;  // "HOME" stands for the home folder
    bool own;
};

class OwnLaunchAgent : public ::testing::TestWithParam<OwnCase> {};

TEST_P(OwnLaunchAgent, OnlyDirectlyInsideTheUsersOwnFolders) {
    StartupContext context;
    context.home = "/home/alice";
    // The trailing slash is deliberate: together with the row that has a doubled slash after the
    // home folder, it requires paths to be compared by their parts and not as raw text.
    context.config_home = "/home/alice/.config/";
    std::string path = GetParam().path;
    // Swaps the four letters for the home folder, so "HOME/.config/autostart/a.desktop" becomes
    // "/home/alice/.config/autostart/a.desktop". Rows with a system path pass through unchanged.
    if (path.starts_with("HOME")) path.replace(0, 4, context.home);
    EXPECT_EQ(is_own_launch_agent(GetParam().category, path, context), GetParam().own);
}

// Once the configuration folder lies elsewhere, ~/.config loses its standing: the same file name
// is the user's own in the first folder and not in the second.
TEST(OwnLaunchAgentElsewhere, FollowsXdgConfigHomeNotTheHomesDefault) {
    StartupContext context;
    context.home = "/home/alice";
    context.config_home = "/srv/alice-config";
    EXPECT_TRUE(is_own_launch_agent(StartupCategory::launch_agent, "/srv/alice-config/autostart/a.desktop", context));
    EXPECT_FALSE(is_own_launch_agent(StartupCategory::launch_agent, "/home/alice/.config/autostart/a.desktop", context));
}

INSTANTIATE_TEST_SUITE_P(
    Table, OwnLaunchAgent,
    ::testing::Values(
        OwnCase{"autostart", StartupCategory::launch_agent, "HOME/.config/autostart/a.desktop", true},
        OwnCase{"user_units", StartupCategory::launch_agent, "HOME//.config/systemd/user/a.service", true},
        OwnCase{"subfolder", StartupCategory::launch_agent, "HOME/.config/autostart/sub/a.desktop", false},
        OwnCase{"system_autostart", StartupCategory::launch_agent, "/etc/xdg/autostart/a.desktop", false},
        OwnCase{"other_category", StartupCategory::cron_job, "HOME/.config/autostart/a.desktop", false},
        OwnCase{"default_config_elsewhere", StartupCategory::launch_agent, "/srv/config/autostart/a.desktop",
                false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmor::security
