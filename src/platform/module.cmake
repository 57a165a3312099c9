# Revealing a file talks to the file manager over D-Bus through GIO (GLib only, never GTK).
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
target_link_libraries(velmor_core PUBLIC PkgConfig::GIO)
