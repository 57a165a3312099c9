// Command bodies that list, read, save, delete and mark vault items. Quick
// commands on the command thread; all of them need an unlocked vault.
#pragma once

#include "commands/command.hpp"

namespace velmor::vault {

// No arguments; replies the item summaries, favorites first, then by title.
commands::CommandResult vault_list_items_command(commands::CommandContext& context);
// "id"; replies the item's detail.
commands::CommandResult vault_get_item_command(commands::CommandContext& context);
// "input" (the item's fields; no "id" makes a new item); replies the stored item's detail.
commands::CommandResult vault_save_item_command(commands::CommandContext& context);
// "id"; removes the row whatever its state and replies null.
commands::CommandResult vault_delete_item_command(commands::CommandContext& context);
// "id"; flips the favorite mark, keeping updatedAt; replies the detail.
commands::CommandResult vault_toggle_favorite_command(commands::CommandContext& context);

}  // namespace velmor::vault
