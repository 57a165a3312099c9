// The starts of many small files read in one go: a scan reads tens of
// thousands of files of a few KiB each, where opening, reading and closing
// them one system call at a time costs more than the copies themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace velmor::filesystem {

// One file to read: at most `buffer.size()` bytes from its start.
struct FileStart {
    const std::string* path = nullptr;
    std::span<std::byte> buffer;
    // Filled by read_file_starts: the count read, or the negated errno.
    std::int64_t result = 0;
};

// Reads the start of each file into its buffer. Through io_uring where the
// kernel offers it (each file's open, read and close linked, a batch of files
// submitted with one system call), else file by file through ReadOnlyFile.
//
// Both ways open without following a link at the last component and without
// waiting for a FIFO's writer, and read at most the buffer's size once. Only
// ReadOnlyFile also checks the descriptor's type: io_uring has no fstat of a
// file it opened. So a caller takes a result only when it is what the regular
// file the walk saw would give (asked for one byte more than its size, it
// read exactly its size) and reads any other file the checked way, as
// ReadOnlyFile does.
void read_file_starts(std::span<FileStart> files);

// Whether read_file_starts has used io_uring on this thread, or will; tests
// read both ways through it. Off for the rest of the process once the kernel
// refuses a ring.
[[nodiscard]] bool file_starts_use_io_uring();
void set_file_starts_io_uring_for_thread(bool allowed);

}  // namespace velmor::filesystem
