# BLAKE3 kernels: each SIMD file gets its own instruction set and nothing else
# does, so those instructions can only run after blake3_dispatch.cpp has
# checked the CPU. Everything the kernels share has internal linkage (see
# blake3_impl.hpp).
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set_source_files_properties(${CMAKE_SOURCE_DIR}/src/support/blake3_sse41.cpp
    PROPERTIES COMPILE_OPTIONS "-msse4.1")
  set_source_files_properties(${CMAKE_SOURCE_DIR}/src/support/blake3_avx2.cpp
    PROPERTIES COMPILE_OPTIONS "-mavx2")
  set_source_files_properties(${CMAKE_SOURCE_DIR}/src/support/blake3_avx512.cpp
    PROPERTIES COMPILE_OPTIONS "-mavx512f")
endif()
# Unicode case mapping and IDNA (UTS #46) for URL hosts and vault titles.
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
target_link_libraries(velmor_core PUBLIC PkgConfig::ICU)
