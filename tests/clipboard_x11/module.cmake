# The GTK clipboard against a real X server: each test starts itself again
# under its own xvfb-run when there is no display (ctest runs only under
# dbus-run-session).
target_link_libraries(velmor_clipboard_x11_tests PRIVATE velmor_shell)
