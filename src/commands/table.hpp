// The one list of every command the page may call, with its kind and body.
#pragma once

#include <span>
#include <string_view>

#include "commands/command.hpp"

namespace velmor::commands {

[[nodiscard]] std::span<const CommandSpec> command_table();
// Exact, case-sensitive match; nullptr for any other name.
[[nodiscard]] const CommandSpec* find_command(std::string_view name);

}  // namespace velmor::commands
