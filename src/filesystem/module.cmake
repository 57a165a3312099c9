# The first frame of an animated WebP comes from libwebp's demux library.
pkg_check_modules(LIBWEBPDEMUX REQUIRED IMPORTED_TARGET libwebpdemux)
target_link_libraries(velmor_core PUBLIC PkgConfig::LIBWEBPDEMUX)
# Small files are opened, read and closed in batches through io_uring.
pkg_check_modules(LIBURING REQUIRED IMPORTED_TARGET liburing)
target_link_libraries(velmor_core PUBLIC PkgConfig::LIBURING)
