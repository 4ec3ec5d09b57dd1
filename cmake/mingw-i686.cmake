# Cross build for 32-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-i686).
set(CMAKE_SYSTEM_PROCESSOR x86)
set(QX_MINGW_PREFIX i686-w64-mingw32)
# Every x86 processor since 2003 has SSE2, and Windows 8 and later require it: the delimiter
# search's vector compares need it.
set(CMAKE_C_FLAGS_INIT -msse2)
set(CMAKE_CXX_FLAGS_INIT -msse2)
include(${CMAKE_CURRENT_LIST_DIR}/MinGW.cmake)
