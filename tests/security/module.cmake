# A program that listens on every address, for the network view's end-to-end
# test and its benchmark. It lives in a subfolder so that it is not globbed
# into velmor_security_tests, and it lands beside velmor-invoke.
add_executable(velmor-listen-helper ${CMAKE_CURRENT_LIST_DIR}/helpers/listen_helper.cpp)
target_compile_options(velmor-listen-helper PRIVATE ${VELMOR_WARNINGS})
set_target_properties(velmor-listen-helper PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_dependencies(velmor_security_tests velmor-listen-helper velmor-invoke)

# The small program the download check test serves over HTTP.
add_executable(velmor-download-sample ${CMAKE_CURRENT_LIST_DIR}/helpers/download_sample.cpp)
target_compile_options(velmor-download-sample PRIVATE ${VELMOR_WARNINGS})
set_target_properties(velmor-download-sample PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_dependencies(velmor_security_tests velmor-download-sample)
