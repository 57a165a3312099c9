// src/support/unique_handle.hpp: owners of C handles, each released exactly once, on every path.
#pragma once

#include <memory>

namespace velmor::support {

// The deleter of std::unique_ptr for a C library's release function:
// `std::unique_ptr<TIFF, Releaser<TIFFClose>>`. The release function is part
// of the type, so an owner costs no more than the pointer.
template <auto Release>
struct Releaser {
    template <class T>
    void operator()(T* handle) const noexcept {
        Release(handle);
    }
};

// `UniqueHandle<CURL, curl_easy_cleanup>`: the same owner, spelled once.
template <class T, auto Release>
using UniqueHandle = std::unique_ptr<T, Releaser<Release>>;

}  // namespace velmor::support
