# The startup inventory reads the build's multiarch library folders (/usr/lib/<multiarch>/security ...).
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/security/startup.cpp
  PROPERTIES COMPILE_DEFINITIONS "VELMOR_MULTIARCH=\"${CMAKE_LIBRARY_ARCHITECTURE}\"")
