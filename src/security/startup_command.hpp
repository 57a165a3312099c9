// src/security/startup_command.hpp: the programs a shell command line runs:
// a cron line, or the script an ExecStart= or Exec= hands to "sh -c". Read as
// sh(1) reads a line, without running or expanding anything.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::security {

// The word of each simple command of `command` that names a program, in
// order: `A && B`, `A || B`, `A; B`, `A | B` and `A & B` give A's and B's.
// Skipped on the way to that word: reserved words (`if`, `then`, `{`, `!` ...),
// variable assignments and redirections with their targets. `exec` and
// `command` run the word after their options; `.` and `source` run the script
// they name. A simple command that starts with any other builtin (`cd`,
// `test`, `[`, `[[`, `true` ...) names no program, nor does the head of a
// `for` or `case`. Quotes are removed; `$HOME`, `${HOME}` and a leading `~`
// become `home` when one is given; a word that needs any other expansion (a
// variable, a command substitution) cannot be known and is left out. Text
// after broken quoting is not read.
[[nodiscard]] std::vector<std::string> shell_command_programs(std::string_view command,
                                                              const std::optional<std::string>& home = {});

// The words of a unit's ExecStart= line (systemd.syntax(7)): split at blanks,
// single and double quotes and backslash escapes removed, nothing expanded.
// None for an unclosed quote.
[[nodiscard]] std::optional<std::vector<std::string>> split_command_words(std::string_view text);

// The script of a shell run as "SHELL [options] -c SCRIPT ...": `arguments`
// holds the program first. None when the program is not a shell (by its file
// name: sh, dash, bash, zsh, ksh, mksh, ash) or no -c is given.
[[nodiscard]] std::optional<std::string> shell_script_of(const std::vector<std::string>& arguments);

}  // namespace velmor::security
