// Desktop entries: the group, the key file's escapes, Exec's quoting and the
// PATH lookup of a bare program name.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "security/desktop_entry.hpp"
#include "support/temp_home.hpp"

namespace velmor::security {
namespace {

// `arguments` is empty when the whole line must be refused, which differs from a vector with no
// elements. `name` becomes part of the test's name, where GoogleTest accepts only letters, digits
// and underscores.
struct ExecCase {
    const char* name;
    std::string_view exec;
    std::optional<std::vector<std::string>> arguments;
};

class ExecQuoting : public ::testing::TestWithParam<ExecCase> {};

TEST_P(ExecQuoting, SplitsArgumentsByTheSpecificationsRules) {
    EXPECT_EQ(split_exec_arguments(GetParam().exec), GetParam().arguments);
}

// Quotes group text but do not end an argument: pre"fix "post x gives "prefix post" and "x". Field
// codes such as %U come through unexpanded, and an unclosed quote refuses the line.
INSTANTIATE_TEST_SUITE_P(
    Table, ExecQuoting,
    ::testing::Values(
        ExecCase{"plain", "gimp-2.10 %U", std::vector<std::string>{"gimp-2.10", "%U"}},
        ExecCase{"quoted_with_space", "\"/opt/My App/run\" --new", std::vector<std::string>{"/opt/My App/run", "--new"}},
        ExecCase{"escapes_in_quotes", R"("a\"b\`c\$d\\e")", std::vector<std::string>{"a\"b`c$d\\e"}},
        ExecCase{"quote_joins_text", "pre\"fix \"post x", std::vector<std::string>{"prefix post", "x"}},
        ExecCase{"runs_of_blanks", "  a \t b  ", std::vector<std::string>{"a", "b"}},
        ExecCase{"unterminated", "\"/opt/app", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DesktopEntry, ReadsTypeAndProgramOfTheDesktopEntryGroupOnly) {
    testing::TempHome home;
    const std::string bin = home.path() + "/bin";
    testing::write_file(bin + "/velmor-tool", "#!/bin/sh\n");
    ::chmod((bin + "/velmor-tool").c_str(), 0755);
    testing::write_file(bin + "/not-executable", "");
    // A missing folder and an empty element come before the real one, so the lookup has to pass
    // over both.
    const std::string path_variable = "/nonexistent::" + bin;

    // The file holds `\s`, which the key file's escapes turn into a space before Exec is split.
    // The first Exec of the group wins over the second, blanks around "=" are dropped, and the
    // Exec and Type of the neighbouring groups must not leak in.
    const auto entry = parse_desktop_entry(
        "# comment\n[Desktop Action new]\nExec=wrong\n[Desktop Entry]\nName=Tool\nType = Application\n"
        "Exec=velmor-tool\\s--flag %f\nExec=second\n[Other]\nType=Link\n",
        path_variable);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->type, "Application");
    EXPECT_EQ(entry->exec, "velmor-tool --flag %f");
    EXPECT_EQ(entry->program, bin + "/velmor-tool");

    // Not found, or not executable: the name is kept as it stands.
    EXPECT_EQ(parse_desktop_entry("[Desktop Entry]\nExec=not-executable\n", path_variable)->program, "not-executable");
    // The quotes are removed and the absolute path is kept, although no such file needs to exist.
    EXPECT_EQ(parse_desktop_entry("[Desktop Entry]\nExec=\"/opt/My App/run\"\n", path_variable)->program,
              "/opt/My App/run");
    // A group without Exec is still an entry, only with no program; without the group there is no
    // entry at all.
    EXPECT_EQ(parse_desktop_entry("[Desktop Entry]\nType=Link\n", path_variable)->program, std::nullopt);
    EXPECT_FALSE(parse_desktop_entry("[Desktop Action x]\nExec=a\n", path_variable));
}

TEST(DesktopEntry, ReadsOnlyRegularFiles) {
    testing::TempHome home;
    const std::string path = home.path() + "/app.desktop";
    testing::write_file(path, "[Desktop Entry]\nType=Application\nExec=/usr/bin/ls\n");
    ASSERT_TRUE(read_desktop_entry(path));
    EXPECT_EQ(read_desktop_entry(path)->program, "/usr/bin/ls");
    const std::string fifo = home.path() + "/fifo.desktop";
    // Opening a FIFO for reading normally waits for a writer, so a reader that did not guard
    // against this would hang here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(read_desktop_entry(fifo));  // at once, with no writer
    EXPECT_FALSE(read_desktop_entry(home.path() + "/absent.desktop"));
}

}  // namespace
}  // namespace velmor::security
