# Cross build for Windows with Debian's mingw-w64, for the processor that the
# including file sets in CMAKE_SYSTEM_PROCESSOR. The posix thread model gives
# std::thread and std::jthread; everything is linked statically, so no DLL
# has to travel beside the programs.
set(CMAKE_SYSTEM_NAME Windows)
set(TACHYRA_MINGW_TRIPLET ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32)

set(CMAKE_C_COMPILER ${TACHYRA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TACHYRA_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TACHYRA_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TACHYRA_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
