# The release build for Windows: 32-bit, so the request blocks have the
# sizes and offsets of the 32-bit system and wnaspi32.dll can be loaded.
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
