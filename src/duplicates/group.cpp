/*
 * Turns duplicate groups into JSON by two routes that have to agree: the to_json overloads build a
 * nlohmann::json tree, while groups_json_text appends the same compact text straight to one
 * string, without the tree. On the direct route write_group and write_file drive an ObjectWriter
 * per object, which places braces, commas and keys and passes the values to a TextWriter sharing
 * the output string. Since nlohmann::json lists keys sorted, the direct route writes them in that
 * order by hand. A member added to one route therefore has to be added to the other as well.
 */
#include "duplicates/group.hpp"

#include <algorithm>
#include <charconv>
#include <concepts>

#include <nlohmann/json.hpp>

#include "logging/json_string.hpp"
#include "support/blake3.hpp"
#include "support/text.hpp"

namespace velmor::duplicates {

// The text for "kind" in both JSON routes; a value other than Exact reads as "similar_image".
std::string_view duplicate_kind_text(DuplicateKind kind) {
    return kind == DuplicateKind::Exact ? "exact" : "similar_image";
}

// Feeds the group id, so changing a spelling here changes the id of each group of that kind.
std::string_view duplicate_kind_name(DuplicateKind kind) {
    return kind == DuplicateKind::Exact ? "Exact" : "SimilarImage";
}

// Hashes the kind's name directly followed by `hash` and keeps the first 16 hex digits, 64 bits.
// The same kind and hash give the same id in every scan, and the name in front keeps an exact and
// a similar group apart even when their hashes are equal.
std::string duplicate_group_id(DuplicateKind kind, std::string_view hash) {
    std::string input(duplicate_kind_name(kind));
    input.append(hash);
    return support::blake3_hex(input).substr(0, 16);
}

void to_json(nlohmann::json& json, const DuplicateFile& file) {
    json = nlohmann::json{{"path", file.path},
                          {"sizeBytes", file.size_bytes},
                          {"modifiedAt", file.modified_at},
                          {"safety", file.safety},
                          {"recommendedKeep", file.recommended_keep}};
}

void to_json(nlohmann::json& json, const DuplicateGroup& group) {
    json = nlohmann::json{{"id", group.id},
                          {"kind", duplicate_kind_text(group.kind)},
                          {"fileKind", filesystem::file_kind_name(group.file_kind)},
                          {"hash", group.hash},
                          {"sizeBytes", group.size_bytes},
                          {"reclaimableBytes", group.reclaimable_bytes},
                          {"files", group.files},
                          {"recommendedOriginal", group.recommended_original},
                          {"recommendationReason", group.recommendation_reason},
                          {"verified", group.verified}};
}

namespace {

// Appends compact JSON text in the form nlohmann::json's dump() writes.
class TextWriter {
public:
    explicit TextWriter(std::string& out) : out_(out) {}

    void value(std::string_view text) {
        if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
            // dump() throws on invalid UTF-8, so a malformed path fails here as it would on the
            // tree route.
            out_.append(nlohmann::json(text).dump());  // its UTF-8 checks and errors, unchanged
            return;
        }
        logging::append_json_string(out_, text);
    }
    // A bare string literal would choose this overload, since pointer to bool beats the conversion
    // to string_view, and come out as true; text has to arrive as a string_view.
    void value(bool flag) { out_.append(flag ? "true" : "false"); }
    template <std::integral Number>
        requires(!std::same_as<Number, bool>)
    void value(Number number) {
        // The longest 64-bit values take 20 characters, sign included, so to_chars cannot run out
        // of room.
        char digits[24];
        const auto end = std::to_chars(std::begin(digits), std::end(digits), number).ptr;
        out_.append(digits, end);
    }
    void put(char c) { out_.push_back(c); }

private:
    std::string& out_;
};

// One object, its members written in the order given (the dump of a
// nlohmann::json object, a std::map, lists them sorted); closed when it goes.
class ObjectWriter {
public:
    explicit ObjectWriter(TextWriter& writer) : writer_(writer) { writer_.put('{'); }
    // The brace is written at scope end, so the object must be gone before anything that follows
    // it is appended.
    ~ObjectWriter() { writer_.put('}'); }
    // A copy would write a second closing brace.
    ObjectWriter(const ObjectWriter&) = delete;
    ObjectWriter& operator=(const ObjectWriter&) = delete;

    template <class Value>
    ObjectWriter& operator()(std::string_view name, const Value& value) {
        key(name).value(value);
        return *this;
    }
    // The writer, positioned for the member's value.
    TextWriter& key(std::string_view name) {
        // The comma goes before each member but the first: ("a", 1)("b", true) gives
        // {"a":1,"b":true}.
        if (!first_) writer_.put(',');
        first_ = false;
        writer_.value(name);
        writer_.put(':');
        return writer_;
    }

private:
    TextWriter& writer_;
    bool first_ = true;
};

void write_file(TextWriter& w, const DuplicateFile& file) {
    ObjectWriter object(w);
    object("modifiedAt", file.modified_at)("path", std::string_view(file.path))(
        "recommendedKeep", file.recommended_keep)("safety", filesystem::safety_level_text(file.safety))(
        "sizeBytes", file.size_bytes);
}

// Keys stand in byte order: "fileKind" comes before "files" because 'K' sorts below 's'. The array
// is written by hand between key() and the next member, whose comma the ObjectWriter still
// supplies.
void write_group(TextWriter& w, const DuplicateGroup& group) {
    ObjectWriter object(w);
    object("fileKind", filesystem::file_kind_name(group.file_kind));
    object.key("files").put('[');
    for (std::size_t i = 0; i < group.files.size(); ++i) {
        if (i > 0) w.put(',');
        write_file(w, group.files[i]);
    }
    w.put(']');
    object("hash", std::string_view(group.hash))("id", std::string_view(group.id))(
        "kind", duplicate_kind_text(group.kind))("reclaimableBytes", group.reclaimable_bytes)(
        "recommendationReason", std::string_view(group.recommendation_reason))(
        "recommendedOriginal", std::string_view(group.recommended_original))("sizeBytes", group.size_bytes)(
        "verified", group.verified);
}

}  // namespace

std::string groups_json_text(std::span<const DuplicateGroup> groups) {
    std::string out;
    // Starts at 2 for the outer brackets. This is only a reservation: escaped characters may push
    // the text past it, and the string then grows.
    std::size_t estimate = 2;
    for (const DuplicateGroup& group : groups) {
        estimate += 320 + group.recommendation_reason.size() + group.recommended_original.size();
        for (const DuplicateFile& file : group.files) estimate += 100 + file.path.size();
    }
    out.reserve(estimate);
    TextWriter writer(out);
    writer.put('[');
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (i > 0) writer.put(',');
        write_group(writer, groups[i]);
    }
    writer.put(']');
    return out;
}

}  // namespace velmor::duplicates
