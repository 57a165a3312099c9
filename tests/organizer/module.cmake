# The program the fault test kills half-way: it makes a rule plan for the
# Downloads folder of $HOME and runs all of it. It lives in a subfolder so that
# it is not globbed into velmor_organizer_tests.
add_executable(velmor-organize-downloads ${CMAKE_CURRENT_LIST_DIR}/tools/organize_downloads.cpp)
target_compile_options(velmor-organize-downloads PRIVATE ${VELMOR_WARNINGS})
target_link_libraries(velmor-organize-downloads PRIVATE velmor_core)
set_target_properties(velmor-organize-downloads PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_dependencies(velmor_organizer_tests velmor-organize-downloads velmor-invoke)
