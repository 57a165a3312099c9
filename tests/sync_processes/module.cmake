# These tests run velmor-invoke as child processes, each installation with a
# private session bus and a gnome-keyring of its own (KeyringSession).
add_dependencies(velmor_sync_processes_tests velmor-invoke)
