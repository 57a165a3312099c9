/*
 * Builds a scratch folder and fills it with files, folders and links for file-system tests. The
 * constructor makes a uniquely named root, and the helpers turn a relative name into a full path
 * through path(), create what is missing above it and throw when the operation itself fails. The
 * destructor walks the tree to reopen its folders and then deletes it, ignoring errors because a
 * destructor must not throw.
 */
#include "support/temp_tree.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace velmor::test_support {
namespace fs = std::filesystem;

namespace {

void ensure_parent(const std::string& path) { fs::create_directories(fs::path(path).parent_path()); }

}  // namespace

TempTree::TempTree() {
    const char* tmpdir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; otherwise the pattern would name a folder directly under
    // "/".
    std::string pattern = std::string(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp") + "/velmor-test-XXXXXX";
    // mkdtemp writes the final name over the X characters, so it gets a writable, zero-terminated
    // copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = buffer.data();
    ::chmod(root_.c_str(), 0755);
}

TempTree::~TempTree() {
    // Give every folder its permissions back first, so removal works for any uid.
    std::error_code ignored;
    ::chmod(root_.c_str(), 0755);
    // Each folder is reopened when visited, before the iterator steps into it, so folders nested
    // inside a closed one are reached too. Links are left out because chmod would act on their
    // targets.
    for (auto it = fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) ::chmod(it->path().c_str(), 0755);
    }
    fs::remove_all(root_, ignored);
}

std::string TempTree::path(std::string_view relative) const {
    // Plain text joining: with root "/tmp/t", "a/b" gives "/tmp/t/a/b". Nothing needs to exist
    // there.
    return relative.empty() ? root_ : root_ + "/" + std::string(relative);
}

std::string TempTree::make_dir(std::string_view relative) {
    const std::string full = path(relative);
    fs::create_directories(full);
    return full;
}

std::string TempTree::write_file(std::string_view relative, std::string_view content) {
    const std::string full = path(relative);
    ensure_parent(full);
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    // Writes by length, so zero bytes inside `content` are kept. An existing file is replaced.
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + full);
    return full;
}

std::string TempTree::make_symlink(std::string_view target, std::string_view relative) {
    const std::string full = path(relative);
    ensure_parent(full);
    // `target` is stored as given, not passed through path(). A relative target is therefore
    // resolved from the link's own folder, and it may be missing, which makes a dangling link. An
    // existing entry at `full` makes this throw.
    if (::symlink(std::string(target).c_str(), full.c_str()) != 0) throw std::runtime_error("symlink " + full);
    return full;
}

std::string TempTree::make_hard_link(std::string_view existing, std::string_view relative) {
    const std::string full = path(relative);
    ensure_parent(full);
    // Unlike a symlink's target, `existing` is relative to the root and must already exist.
    if (::link(path(existing).c_str(), full.c_str()) != 0) throw std::runtime_error("link " + full);
    return full;
}

}  // namespace velmor::test_support
