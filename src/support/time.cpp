/*
 * Turns nanosecond clock values into RFC 3339 text in UTC and reads such text back as Unix
 * seconds. Formatting splits the time into a date, a clock time and a fraction, then writes them
 * into fixed stack buffers. Parsing checks digits and separators at fixed positions, skips a
 * fraction, applies the zone offset and counts days with integer arithmetic. A round trip
 * therefore loses the fraction of a second.
 */
#include "support/time.hpp"

#include <cstdint>
#include <string_view>

#include <fmt/format.h>

namespace velmor::support {

namespace {

// `value` as `width` decimal digits at `out`; value < 10^width.
char* put_digits(char* out, std::uint64_t value, int width) {
    // Filled from the right, so short values get leading zeros: 7 at width 3 becomes "007".
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out + width;
}

}  // namespace

// Calendar arithmetic rather than gmtime_r: glibc's takes the process-wide
// time zone lock, which every thread storing a hash cache row contended for.
std::string format_rfc3339(SystemTime time) {
    using namespace std::chrono;
    // floor rounds towards the past, where a plain cast would round towards zero. One nanosecond
    // before 1970 thus falls on 1969-12-31 at 23:59:59 with 999,999,999 nanoseconds, and no field
    // is negative.
    const auto day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss<seconds> clock{floor<seconds>(time - day)};
    const auto nanos = static_cast<std::uint64_t>((time - floor<seconds>(time)).count());
    const int year = static_cast<int>(date.year());

    std::string text;
    if (year >= 0 && year <= 9999) {
        char buffer[4];
        put_digits(buffer, static_cast<std::uint64_t>(year), 4);
        text.assign(buffer, 4);
    } else {
        text = fmt::format("{:04}", year);
    }
    // "-MM-DDTHH:MM:SS", then at most ".nnnnnnnnn" and "+00:00".
    char rest[15 + 10 + 6];
    char* out = rest;
    *out++ = '-';
    out = put_digits(out, static_cast<unsigned>(date.month()), 2);
    *out++ = '-';
    out = put_digits(out, static_cast<unsigned>(date.day()), 2);
    *out++ = 'T';
    out = put_digits(out, static_cast<std::uint64_t>(clock.hours().count()), 2);
    *out++ = ':';
    out = put_digits(out, static_cast<std::uint64_t>(clock.minutes().count()), 2);
    *out++ = ':';
    out = put_digits(out, static_cast<std::uint64_t>(clock.seconds().count()), 2);
    // The fraction in the shortest of milli-, micro- and nanoseconds that holds it.
    if (nanos != 0) {
        *out++ = '.';
        // 250,000,000 ns gives ".250", 1,000 ns gives ".000001" and 1,500 ns gives ".000001500".
        if (nanos % 1'000'000 == 0) {
            out = put_digits(out, nanos / 1'000'000, 3);
        } else if (nanos % 1'000 == 0) {
            out = put_digits(out, nanos / 1'000, 6);
        } else {
            out = put_digits(out, nanos, 9);
        }
    }
    for (const char c : std::string_view("+00:00")) *out++ = c;
    text.append(rest, static_cast<std::size_t>(out - rest));
    return text;
}

std::string now_rfc3339() {
    return format_rfc3339(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

}  // namespace velmor::support

namespace velmor::support {
namespace {

std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t count) {
    // Text that is too short gives nullopt here, which lets the parser ask for every field before
    // it has checked the length.
    if (pos + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(int y, unsigned m, unsigned d) {
    // Years are counted from March, so a leap day is the last day of its year. January and
    // February belong to the year before.
    y -= m <= 2;
    // An era is 400 years, or 146097 days. Subtracting 399 makes the division round down for
    // negative years: January of year 0 becomes y = -1, era -1, yoe 399.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the day count of 1970-01-01 on this scale: era 4, yoe 369 and doy 306 give doe
    // 135080, and 4 * 146097 + 135080 - 719468 = 0.
    return static_cast<std::int64_t>(era) * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

std::optional<std::int64_t> parse_rfc3339_seconds(std::string_view text) {
    const auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    const auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
    // The length test stands before the separator tests, which index the text directly, and it
    // also guarantees that byte 19 exists for the fraction test below.
    if (!year || !month || !day || !hour || !minute || !second || text.size() < 20 || text[4] != '-' ||
        text[7] != '-' || (text[10] != 'T' && text[10] != 't') || text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    // Second 60 admits a leap second, which the sum below counts as the first second of the next
    // minute.
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60) {
        return std::nullopt;
    }
    std::size_t pos = 19;
    if (text[pos] == '.') {
        ++pos;
        const std::size_t start = pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
        if (pos == start) return std::nullopt;
    }
    std::int64_t offset = 0;
    const std::string_view zone = text.substr(pos);
    if (zone == "Z" || zone == "z") {
        offset = 0;
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
        const auto oh = digits(zone, 1, 2), om = digits(zone, 4, 2);
        if (!oh || !om) return std::nullopt;
        offset = (*oh * 3600 + *om * 60) * (zone[0] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    const std::int64_t days = days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
    // The offset is subtracted because local time runs ahead of UTC by it: 12:00:00+02:00 has
    // offset 7200 and yields 10:00:00 UTC.
    return days * 86400 + *hour * 3600 + *minute * 60 + *second - offset;
}

}  // namespace velmor::support
