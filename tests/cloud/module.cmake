# The fake account service as a program for the end-to-end suite; never installed.
add_executable(velmor-fake-cloud ${CMAKE_CURRENT_LIST_DIR}/fake_service/main.cpp)
target_compile_options(velmor-fake-cloud PRIVATE ${VELMOR_WARNINGS})
target_link_libraries(velmor-fake-cloud PRIVATE velmor_test_support)
# Beside velmor-invoke, where the tests and the end-to-end suite look for the build's programs.
set_target_properties(velmor-fake-cloud PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_dependencies(velmor_cloud_tests velmor-fake-cloud)
