# The vault's key derivation (reference Argon2: parallel lanes need it, not
# libsodium) and the password-strength estimator.
pkg_check_modules(LIBARGON2 REQUIRED IMPORTED_TARGET libargon2)
find_library(ZXCVBN_LIBRARY zxcvbn REQUIRED)
target_link_libraries(velmor_core PUBLIC PkgConfig::LIBARGON2 ${ZXCVBN_LIBRARY})
