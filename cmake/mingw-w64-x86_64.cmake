# Cross toolchain: 64-bit Windows with mingw-w64's posix thread model (std::thread,
# std::mutex through winpthreads). Used by scripts/windows-test:
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LMX_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${LMX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LMX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${LMX_MINGW_TRIPLE}-windres)
set(CMAKE_OBJDUMP ${LMX_MINGW_TRIPLE}-objdump CACHE FILEPATH "objdump of the cross toolchain")
set(CMAKE_DLLTOOL ${LMX_MINGW_TRIPLE}-dlltool CACHE FILEPATH "dlltool of the cross toolchain")

set(CMAKE_FIND_ROOT_PATH /usr/${LMX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# GCC cannot keep the Win64 stack 32-byte aligned, so a spilled __m256 may sit on
# a 16-byte boundary; the assembler turns aligned vector moves into unaligned ones.
set(CMAKE_C_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")

# Executables carry their C++, GCC and thread runtimes, so they need no mingw
# DLL beside them (under Wine as on a plain Windows machine).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Cross-built test programs run through Wine on the build machine.
find_program(LMX_WINE NAMES wine wine64)
if(LMX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${LMX_WINE})
endif()
