// The desktop clipboard as the vault uses it: text marked as a secret, so
// clipboard managers do not keep it, cleared again later unless something
// newer has been copied meanwhile.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmor::platform {

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Replaces the clipboard's contents with `text`, marked concealed. Gives the
    // change count after the write, or none when the clipboard refused it (the
    // clipboard is then left empty). The implementation keeps its own copy of
    // the text while it owns the clipboard and wipes it when it lets go.
    [[nodiscard]] virtual std::optional<std::uint64_t> write_concealed_text(std::string_view text) = 0;
    // Empties the clipboard when its change count is still `count`, as one
    // step; gives whether it did. The count rises with every write, ours or
    // another program's.
    virtual bool clear_if_unchanged(std::uint64_t count) = 0;
    // Empties the clipboard if we own it, whatever the count.
    virtual void clear() = 0;
};

}  // namespace velmor::platform
