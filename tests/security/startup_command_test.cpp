// The programs a shell command line runs: builtins, keywords, assignments and
// redirections passed over, every program of a list counted.
#include <gtest/gtest.h>

#include "security/startup_command.hpp"

namespace velmor::security {
namespace {

// `name` becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores. `programs` lists the expected result in the order in which the line names them,
// repeats included.
struct CommandCase {
    const char* name;
    std::string command;
    std::vector<std::string> programs;
};

class ShellCommandPrograms : public ::testing::TestWithParam<CommandCase> {};

// The home folder is passed in, so that `$HOME` and `~` resolve to the same paths on any machine.
TEST_P(ShellCommandPrograms, NamesEveryProgramTheLineRuns) {
    EXPECT_EQ(shell_command_programs(GetParam().command, std::string("/home/alice")), GetParam().programs);
}

using Words = std::vector<std::string>;

// A word decides by its form: `'if'` in quotes is a program while a bare `if` is a keyword. `exec`
// and `command` are stepped over with their options, but `nice` is itself the answer. An expansion
// other than the home gives no program, and `$HOMEDIR` is not `$HOME` plus a tail. A quote left
// open loses its own command and keeps those before it.
INSTANTIATE_TEST_SUITE_P(
    Table, ShellCommandPrograms,
    ::testing::Values(
        // The lines of a stock Debian /etc/crontab and /etc/cron.d/e2scrub_all.
        CommandCase{"cd_and", "cd / && run-parts --report /etc/cron.hourly", Words{"run-parts"}},
        CommandCase{"test_or_group", "test -x /usr/sbin/anacron || { cd / && run-parts --report /etc/cron.daily; }",
                    Words{"run-parts"}},
        CommandCase{"assignment", "test -e /run/systemd/system || SERVICE_MODE=1 /sbin/e2scrub_all -A -r",
                    Words{"/sbin/e2scrub_all"}},
        CommandCase{"brackets_and_list", "[ -x /usr/bin/a ] && /usr/bin/a; /usr/bin/b", Words{"/usr/bin/a", "/usr/bin/b"}},
        CommandCase{"pipe_and_background", "/usr/bin/a | logger -t a & /usr/bin/b", Words{"/usr/bin/a", "logger", "/usr/bin/b"}},
        CommandCase{"only_builtins", "[[ -f /x ]] && true; echo done", Words{}},
        CommandCase{"if_then", "if [ -d /x ]; then /opt/tool --run; fi", Words{"/opt/tool"}},
        CommandCase{"redirections", "LANG=C TZ=UTC /usr/bin/backup >/dev/null 2>&1 < /dev/null", Words{"/usr/bin/backup"}},
        CommandCase{"redirection_first", ">>/tmp/log 2> /tmp/err /usr/bin/x", Words{"/usr/bin/x"}},
        CommandCase{"single_quoted", "'/opt/My Tools/run' --x", Words{"/opt/My Tools/run"}},
        CommandCase{"double_quoted", "\"/opt/a b/c\" \"$1\"", Words{"/opt/a b/c"}},
        CommandCase{"escaped_blank", "/opt/a\\ b/c", Words{"/opt/a b/c"}},
        CommandCase{"quoted_keyword_is_a_program", "'if' x", Words{"if"}},
        CommandCase{"exec_and_command", "exec -a name /usr/bin/daemon -f; command -p /usr/bin/other",
                    Words{"/usr/bin/daemon", "/usr/bin/other"}},
        CommandCase{"command_v_prints_only", "command -v foo >/dev/null && foo", Words{"foo"}},
        CommandCase{"sourced_script", ". /etc/default/x && run", Words{"/etc/default/x", "run"}},
        CommandCase{"home", "$HOME/bin/a; ${HOME}/bin/b; ~/bin/c; \"$HOME/bin/d\"",
                    Words{"/home/alice/bin/a", "/home/alice/bin/b", "/home/alice/bin/c", "/home/alice/bin/d"}},
        CommandCase{"unknown_expansions", "$TOOL --x; $(which y); `which z`; $HOMEDIR/x", Words{}},
        CommandCase{"for_loop", "for f in /a /b; do /usr/bin/rm \"$f\"; done", Words{"/usr/bin/rm"}},
        CommandCase{"subshell", "(cd /srv && make) || /usr/bin/mail root", Words{"make", "/usr/bin/mail"}},
        CommandCase{"comment", "/usr/bin/a # /usr/bin/b", Words{"/usr/bin/a"}},
        CommandCase{"wrapper_is_the_program", "nice -n 19 /usr/bin/x", Words{"nice"}},
        CommandCase{"broken_quote", "/usr/bin/a; '/usr/bin/b", Words{"/usr/bin/a"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a home the `$HOME` word is dropped as unknown, while the tilde path is returned as
// written, so callers can still meet a path that starts with `~`.
TEST(ShellCommandPrograms, WithoutAHomeAHomeReferenceCannotBeKnown) {
    EXPECT_EQ(shell_command_programs("$HOME/bin/a && ~/bin/b"), Words{"~/bin/b"});
}

// The script is the first operand after the options once `-c` was seen, also inside a cluster such
// as `-ec`. In the third row `errexit` is the value of `-o` and must not be taken for the script.
// Words after the script, such as `name`, are its arguments. An interpreter that is no shell gives
// nothing, even with `-c`.
TEST(ShellScripts, OnlyAShellGivenDashCRunsAScript) {
    const std::vector<std::pair<Words, std::optional<std::string>>> rows{
        {{"/bin/sh", "-c", "a && b"}, "a && b"},
        {{"/usr/bin/bash", "-ec", "x", "name"}, "x"},
        {{"dash", "-o", "errexit", "-c", "y"}, "y"},
        {{"/bin/sh", "-c", "--", "z"}, "z"},
        {{"/bin/sh", "script.sh"}, std::nullopt},
        {{"/bin/sh", "-c"}, std::nullopt},
        {{"/usr/bin/python3", "-c", "print()"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& [arguments, script] : rows) {
        // `front()` and `back()` are undefined on an empty vector, and the last row is one.
        SCOPED_TRACE(arguments.empty() ? std::string() : arguments.front() + " " + arguments.back());
        EXPECT_EQ(shell_script_of(arguments), script);
    }
}

// The script after `-c` must come out as one word with its inner double quotes intact, as
// `shell_script_of` expects it. Blank input gives an empty list, which differs from the empty
// optional that reports an unclosed quote.
TEST(UnitCommandWords, QuotesAndEscapesAsSystemdReadsThem) {
    EXPECT_EQ(split_command_words("/bin/sh -c 'a && \"b c\"'"), (Words{"/bin/sh", "-c", "a && \"b c\""}));
    EXPECT_EQ(split_command_words("\"/opt/a b\" x\\ y \"say \\\"hi\\\"\""), (Words{"/opt/a b", "x y", "say \"hi\""}));
    EXPECT_EQ(split_command_words("  "), Words{});
    EXPECT_EQ(split_command_words("/bin/sh -c 'open"), std::nullopt);
}

}  // namespace
}  // namespace velmor::security
