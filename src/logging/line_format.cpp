/*
 * Builds one log event as a single JSON line, appended piece by piece to a string. format_log_line
 * lays out the fixed keys and the caller's fields, with append_json_value for the field values;
 * render_log_line then cleans the encoding and redacts the result. Nothing here keeps state
 * between calls.
 */
#include "logging/line_format.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "error/error.hpp"
#include "logging/json_string.hpp"

namespace velmor::logging {
namespace {

// Walks objects and arrays itself so that nested strings and keys also go through
// append_json_string, which copies invalid UTF-8 unchanged. dump() with its default error handler
// throws on such bytes, and the whole line would be lost.
void append_json_value(std::string& out, const nlohmann::ordered_json& value) {
    if (value.is_string()) {
        append_json_string(out, value.get_ref<const std::string&>());
    } else if (value.is_object()) {
        out.push_back('{');
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first) out.push_back(',');
            first = false;
            append_json_string(out, key);
            out.push_back(':');
            append_json_value(out, member);
        }
        out.push_back('}');
    } else if (value.is_array()) {
        out.push_back('[');
        bool first = true;
        for (const auto& element : value) {
            if (!first) out.push_back(',');
            first = false;
            append_json_value(out, element);
        }
        out.push_back(']');
    } else {
        out += value.dump();  // numbers, booleans, null, binary: no strings inside
    }
}

}  // namespace

std::string format_timestamp(Clock::time_point time) {
    using namespace std::chrono;
    // floor rounds towards the past, so times before 1970 get the right day as well: one
    // microsecond before the epoch becomes 1969-12-31T23:59:59.999999Z, where truncation would
    // leave -1 microsecond on 1970-01-01.
    const auto micros = floor<microseconds>(time);
    const auto day = floor<days>(micros);
    const year_month_day date{day};
    const hh_mm_ss clock{micros - day};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                       clock.minutes().count(), clock.seconds().count(), clock.subseconds().count());
}

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Trace: return "TRACE";
        case Level::Debug: return "DEBUG";
        case Level::Info: return "INFO";
        case Level::Warn: return "WARN";
        case Level::Error: return "ERROR";
    }
    // Reached only by a value outside the enumerators. As the switch has no default label, a
    // compiler can warn when a new Level lacks a case.
    return "INFO";
}

std::string format_log_line(Clock::time_point time, Level level, std::string_view target, std::string_view message,
                            std::span<const Field> fields) {
    std::string line = "{\"timestamp\":";
    append_json_string(line, format_timestamp(time));
    line += ",\"level\":";
    append_json_string(line, level_name(level));
    line += ",\"fields\":{\"message\":";
    append_json_string(line, message);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const Field& field = fields[i];
        // A key is written once: readers of the log keep only one of a repeated key, so the first one stays.
        const auto same_name = [&field](const Field& earlier) { return earlier.name == field.name; };
        // Fields a=1, message="x", a=2 add only "a":1 to the line, since "message" was written
        // above and the second a finds the first. The search covers skipped fields too, which
        // changes nothing because their names are already in the line.
        if (field.name == "message" || std::any_of(fields.begin(), fields.begin() + i, same_name)) continue;
        line.push_back(',');
        append_json_string(line, field.name);
        line.push_back(':');
        append_json_value(line, field.value);
    }
    line += "},\"target\":";
    append_json_string(line, target);
    line.push_back('}');
    return line;
}

std::string render_log_line(Clock::time_point time, Level level, std::string_view target, std::string_view message,
                            std::span<const Field> fields) {
    // Redaction comes last so that it works on the cleaned text and no later step here alters its
    // result.
    return redact_log_line(error::display_text(format_log_line(time, level, target, message, fields)));
}

}  // namespace velmor::logging
