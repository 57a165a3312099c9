/*
 * Parses an items page in one forward pass over the body, without building a tree in between. page
 * gives object a callback that matches each key and reads its value straight into the result; list
 * and item do the same one level down. They all move one shared position, at_, through take, word,
 * string and integer, which skip white space before a token. A failure anywhere travels up as
 * false and the half-filled page is dropped, so no reader has to undo what it wrote.
 */
#include "cloud/plain_items_page.hpp"

#include <charconv>
#include <cstdint>
#include <string>

namespace velmor::cloud {
namespace {

// One pass over the text; every reader gives up (nullopt or false) at the
// first thing outside the plain form, and the caller gives up with it.
class PlainReader {
public:
    // Keeps only a view: the text must outlive the reader. Strings in the finished page are
    // copies.
    explicit PlainReader(std::string_view text) : text_(text) {}

    std::optional<ItemsPage> page() {
        ItemsPage page;
        bool items = false;
        bool has_more = false;
        bool revision = false;
        const bool read = object([&](std::string_view key) {
            // The flag takes the result of the read, so it means "seen and valid". A second
            // "items" fails the test and falls through to the final refusal; keys may come in any
            // order.
            if (key == "items" && !items) return items = list(page.items);
            if (key == "hasMore" && !has_more) return has_more = boolean(page.has_more);
            if (key == "revision" && !revision) return revision = integer(page.revision);
            return false;
        });
        skip_space();
        // The position must have reached the end, so anything but white space after the closing
        // brace refuses the page.
        if (!read || !items || !has_more || !revision || at_ != text_.size()) return std::nullopt;
        return page;
    }

private:
    // {"key": value, ...}: `member` reads the value of each key, and refuses
    // a key it does not know or has seen.
    template <class Member>
    bool object(Member&& member) {
        if (!take('{')) return false;
        if (take('}')) return true;
        do {
            std::string_view key;
            // After a comma another key must follow: in {"a":1,} the string reader meets the brace
            // and refuses.
            if (!string(key) || !take(':') || !member(key)) return false;
        } while (take(','));
        return take('}');
    }

    bool list(std::vector<ItemOut>& items) {
        if (!take('[')) return false;
        if (take(']')) return true;
        do {
            if (!item(items.emplace_back())) return false;
        } while (take(','));
        return take(']');
    }

    bool item(ItemOut& item) {
        bool item_id = false;
        bool ciphertext = false;
        bool nonce = false;
        bool deleted = false;
        bool revision = false;
        bool seq = false;
        const bool read = object([&](std::string_view key) {
            if (key == "itemId" && !item_id) return item_id = text(item.item_id);
            if (key == "ciphertext" && !ciphertext) return ciphertext = text_or_null(item.ciphertext);
            if (key == "nonce" && !nonce) return nonce = text_or_null(item.nonce);
            if (key == "deleted" && !deleted) return deleted = boolean(item.deleted);
            if (key == "revision" && !revision) return revision = integer(item.revision);
            if (key == "seq" && !seq) return seq = integer(item.seq);
            return false;
        });
        // ciphertext, nonce and seq may be missing and then keep the values a new ItemOut has.
        return read && item_id && deleted && revision;
    }

    bool text(std::string& target) {
        std::string_view value;
        if (!string(value)) return false;
        target.assign(value);
        return true;
    }

    bool text_or_null(std::optional<std::string>& target) {
        // null still counts as a value read, so the caller's flag is set and a repeat of the key
        // is refused.
        if (word("null")) return true;  // the target is already empty
        return text(target.emplace());
    }

    // Printable ASCII between quotes, no escapes.
    bool string(std::string_view& value) {
        if (!take('"')) return false;
        const std::size_t start = at_;
        for (; at_ < text_.size(); ++at_) {
            const auto byte = static_cast<unsigned char>(text_[at_]);
            if (byte == '"') {
                // A view into the text, valid as long as the body; text() copies it for the page.
                value = text_.substr(start, at_ - start);
                ++at_;
                return true;
            }
            if (byte < 0x20 || byte >= 0x80 || byte == '\\') return false;
        }
        return false;
    }

    // -?(0|[1-9][0-9]*), in the signed 64-bit range.
    bool integer(std::int64_t& value) {
        skip_space();
        const std::size_t start = at_;
        if (at_ < text_.size() && text_[at_] == '-') ++at_;
        const std::size_t digits = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
        // Counted from after the sign: "-" has no digits, and "-05" has two starting with 0, so
        // both are refused, while "0" passes.
        if (at_ == digits || (text_[digits] == '0' && at_ - digits > 1)) return false;
        if (at_ < text_.size() && (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E')) return false;
        const auto [end, failure] = std::from_chars(text_.data() + start, text_.data() + at_, value);
        // from_chars reports overflow here: 9223372036854775808 is one past the largest value and
        // is refused.
        return failure == std::errc() && end == text_.data() + at_;
    }

    bool boolean(bool& value) {
        if (word("true")) {
            value = true;
            return true;
        }
        value = false;
        return word("false");
    }

    bool word(std::string_view literal) {
        skip_space();
        // Near the end substr gives a shorter piece, which cannot match. On a mismatch the
        // position stays at the token, so boolean can try "false" after "true". What follows the
        // literal is left to the next take: "truex" fails there.
        if (text_.substr(at_, literal.size()) != literal) return false;
        at_ += literal.size();
        return true;
    }

    bool take(char wanted) {
        skip_space();
        if (at_ >= text_.size() || text_[at_] != wanted) return false;
        ++at_;
        return true;
    }

    void skip_space() {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
            ++at_;
        }
    }

    std::string_view text_;
    // Moves forward only, and never past text_.size(), which the substr in word relies on to avoid
    // throwing.
    std::size_t at_ = 0;
};

}  // namespace

std::optional<ItemsPage> read_plain_items_page(std::string_view body) { return PlainReader(body).page(); }

}  // namespace velmor::cloud
