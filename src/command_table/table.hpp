// The one list of every command the page may call, with its kind and body.
#pragma once

#include <span>
#include <string_view>

#include "commands/command.hpp"

namespace velmor::command_table {

[[nodiscard]] std::span<const commands::CommandSpec> command_table();
// Exact, case-sensitive match; nullptr for any other name.
[[nodiscard]] const commands::CommandSpec* find_command(std::string_view name);

}  // namespace velmor::command_table
