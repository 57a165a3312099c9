// The daily log file: "velmor.log.YYYY-MM-DD" by the UTC date, opened for
// appending, switched with the first line written on a new UTC day.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace velmor::logging {

using Clock = std::chrono::system_clock;

// "velmor.log." followed by the UTC date of `time`.
[[nodiscard]] std::string log_file_name(Clock::time_point time);

// Owned by the writer thread alone.
class DailyLogFile {
public:
    explicit DailyLogFile(std::string directory);
    ~DailyLogFile();
    DailyLogFile(const DailyLogFile&) = delete;
    DailyLogFile& operator=(const DailyLogFile&) = delete;

    // Buffers `line` and a newline for the file of the UTC day of `now`; a
    // change of day first writes out what was buffered for the previous day.
    void add_line(std::string_view line, Clock::time_point now);
    // Writes the buffer to the current file. When the file cannot be opened
    // or written, the buffered lines are lost; the next write tries again.
    void write_out();

private:
    void close_file();

    const std::string directory_;
    std::string file_name_;  // of the buffered lines and of fd_
    int fd_ = -1;
    std::string buffer_;
};

}  // namespace velmor::logging
