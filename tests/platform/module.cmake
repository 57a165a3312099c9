# The libsecret store against a real gnome-keyring. The program lives in a
# subfolder so that it is not globbed into velmor_platform_tests: it must run
# only inside the private session that run_with_keyring.sh sets up.
add_executable(velmor_platform_keyring_tests ${CMAKE_CURRENT_LIST_DIR}/keyring/secret_store_keyring_test.cpp
               ${CMAKE_CURRENT_LIST_DIR}/keyring/ai_keys_keyring_test.cpp
               ${CMAKE_CURRENT_LIST_DIR}/keyring/cloud_keyring_test.cpp)
target_compile_options(velmor_platform_keyring_tests PRIVATE ${VELMOR_WARNINGS})
target_link_libraries(velmor_platform_keyring_tests PRIVATE velmor_test_support)
add_test(NAME LibsecretStore.AgainstGnomeKeyring
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/keyring/run_with_keyring.sh $<TARGET_FILE:velmor_platform_keyring_tests>)
set_tests_properties(LibsecretStore.AgainstGnomeKeyring PROPERTIES LABELS platform TIMEOUT 120)
