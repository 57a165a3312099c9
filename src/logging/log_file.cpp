/*
 * Collects lines in a buffer and appends them to a file named after the UTC date. add_line touches
 * the disk only when the date changes, so the caller must call write_out after each batch. Nothing
 * is locked, so one thread must own the object.
 */
#include "logging/log_file.hpp"

#include <cerrno>
#include <filesystem>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

namespace velmor::logging {

std::string log_file_name(Clock::time_point time) {
    const std::chrono::year_month_day date{std::chrono::floor<std::chrono::days>(time)};
    return fmt::format("velmor.log.{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

DailyLogFile::DailyLogFile(std::string directory) : directory_(std::move(directory)) {}

DailyLogFile::~DailyLogFile() {
    write_out();
    close_file();
}

void DailyLogFile::add_line(std::string_view line, Clock::time_point now) {
    std::string name = log_file_name(now);
    if (name != file_name_) {
        // Runs before file_name_ changes, because the buffered lines belong to the old name. On
        // the first call the buffer is empty and no file is open, so both calls do nothing.
        write_out();
        close_file();
        file_name_ = std::move(name);
    }
    buffer_.append(line);
    buffer_.push_back('\n');
}

void DailyLogFile::write_out() {
    if (buffer_.empty()) return;
    if (fd_ < 0) {
        // 0666 less the umask, as any newly created file.
        fd_ = ::open((std::filesystem::path(directory_) / file_name_).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC,
                     0666);
    }
    std::string_view rest = buffer_;
    while (fd_ >= 0 && !rest.empty()) {
        const ssize_t written = ::write(fd_, rest.data(), rest.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            // A full disk or a file gone bad: drop the batch and reopen next time.
            close_file();
            break;
        }
        // write may accept fewer bytes than asked, so the loop continues with the remainder.
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    buffer_.clear();
}

void DailyLogFile::close_file() {
    if (fd_ >= 0) ::close(fd_);
    // A negative value makes the next write_out open the file named by file_name_.
    fd_ = -1;
}

}  // namespace velmor::logging
