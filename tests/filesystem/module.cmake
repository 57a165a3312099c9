# The image tests write animated WebP files, which needs the WebP mux library.
pkg_check_modules(LIBWEBPMUX REQUIRED IMPORTED_TARGET libwebpmux)
target_link_libraries(velmor_filesystem_tests PRIVATE PkgConfig::LIBWEBPMUX)
