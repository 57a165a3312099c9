# The embedded front end: a build tool that turns a build-output folder into a
# generated C++ table, and the library velmor_assets made from the front end's
# production build (ui/dist) or, when the front end is not built, from a small
# fixture page, so the back end builds and tests without npm.

add_executable(velmor-embed-assets ${CMAKE_SOURCE_DIR}/tools/embed_assets.cpp)
target_compile_options(velmor-embed-assets PRIVATE ${VELMOR_WARNINGS})
target_link_libraries(velmor-embed-assets PRIVATE OpenSSL::Crypto PkgConfig::BROTLI)

# velmor_embed_assets(<target> <folder>): a static library holding the table of <folder>.
function(velmor_embed_assets target folder)
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS ${folder}/*)
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/generated/${target}.cpp)
  add_custom_command(
    OUTPUT ${generated}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated
    COMMAND velmor-embed-assets ${folder} ${generated}
    DEPENDS velmor-embed-assets ${inputs}
    COMMENT "Embedding the front end from ${folder}"
    VERBATIM)
  add_library(${target} STATIC ${generated})
  target_link_libraries(${target} PUBLIC velmor_core)
endfunction()

set(VELMOR_FRONTEND_DIST "${CMAKE_SOURCE_DIR}/ui/dist" CACHE PATH "Front-end build output to embed")
set(VELMOR_FRONTEND_FALLBACK "${CMAKE_SOURCE_DIR}/tests/fixtures/ui-dist")
# Globbed so that the first front-end build (or a rebuild with new file names)
# re-runs configure and switches from the fallback to the real front end.
file(GLOB VELMOR_FRONTEND_DIST_PRESENT CONFIGURE_DEPENDS ${VELMOR_FRONTEND_DIST}/index.html)
if(VELMOR_FRONTEND_DIST_PRESENT)
  set(VELMOR_EMBEDDED_FRONTEND ${VELMOR_FRONTEND_DIST})
else()
  message(STATUS "Front end not built (${VELMOR_FRONTEND_DIST}): embedding the fallback page")
  set(VELMOR_EMBEDDED_FRONTEND ${VELMOR_FRONTEND_FALLBACK})
endif()
velmor_embed_assets(velmor_assets ${VELMOR_EMBEDDED_FRONTEND})
