# Cross toolchain for Windows x64 with MinGW-w64 (posix thread model, so std::thread works).
# The runtime (libgcc, libstdc++, winpthread) is linked statically: the .node and .exe files
# need no MinGW DLLs beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(VOICE_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VOICE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VOICE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VOICE_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${VOICE_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${VOICE_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")
set(VOICE_DLLTOOL ${VOICE_MINGW_TRIPLE}-dlltool CACHE FILEPATH "dlltool that makes the node.exe import library")

set(CMAKE_FIND_ROOT_PATH /usr/${VOICE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# C99 printf family (%zu, %lld, bounded vsnprintf that returns the full length) instead of
# the old msvcrt one.
set(CMAKE_C_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1")
set(CMAKE_CXX_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
