# Dependencies of the Windows cross build. mingw-w64 has no packages of its
# own for them: the header-only libraries are taken from the build machine's
# Debian packages (only their own folders, never /usr/include as a whole, so
# no Linux header reaches the Windows compiler), and GoogleTest is built from
# Debian's sources in /usr/src/googletest.
set(TACHYRA_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${TACHYRA_HOST_HEADERS})
foreach(dir nlohmann CLI)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} is missing: run scripts/install-deps.sh")
  endif()
  file(CREATE_LINK /usr/include/${dir} ${TACHYRA_HOST_HEADERS}/${dir} SYMBOLIC)
endforeach()

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${TACHYRA_HOST_HEADERS}
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${TACHYRA_HOST_HEADERS})
add_library(CLI11::CLI11 INTERFACE IMPORTED)
set_target_properties(CLI11::CLI11 PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${TACHYRA_HOST_HEADERS}
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${TACHYRA_HOST_HEADERS})

if(NOT EXISTS /usr/src/googletest/CMakeLists.txt)
  message(FATAL_ERROR "/usr/src/googletest is missing: run scripts/install-deps.sh")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
