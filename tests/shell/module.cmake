# The shell's GTK-free pieces (message format, event queue) run without a display.
target_link_libraries(velmor_shell_tests PRIVATE velmor_shell)
