#include "support/time.hpp"

#include <ctime>

#include <fmt/format.h>

namespace velmor::support {

std::string format_rfc3339(SystemTime time) {
    using namespace std::chrono;
    const auto seconds_since_epoch = floor<seconds>(time);
    const auto nanos = (time - seconds_since_epoch).count();
    const std::time_t whole = seconds_since_epoch.time_since_epoch().count();
    std::tm utc{};
    ::gmtime_r(&whole, &utc);
    std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", utc.tm_year + 1900, utc.tm_mon + 1,
                                   utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    if (nanos != 0) {
        if (nanos % 1'000'000 == 0) {
            text += fmt::format(".{:03}", nanos / 1'000'000);
        } else if (nanos % 1'000 == 0) {
            text += fmt::format(".{:06}", nanos / 1'000);
        } else {
            text += fmt::format(".{:09}", nanos);
        }
    }
    text += "+00:00";
    return text;
}

std::string now_rfc3339() {
    return format_rfc3339(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

}  // namespace velmor::support
