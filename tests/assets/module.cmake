# The table generated from the fixture front end, built by the real generator.
velmor_embed_assets(velmor_assets_fixture ${CMAKE_SOURCE_DIR}/tests/fixtures/ui-dist)
target_link_libraries(velmor_assets_tests PRIVATE velmor_assets_fixture)
