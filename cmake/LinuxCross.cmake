# What the Linux cross toolchain files share; each sets QX_CROSS_ARCH (the GNU name of the
# processor) and QX_DEBIAN_ARCH (Debian's) first. Debian's gcc-ARCH-linux-gnu compiles, the
# target's libraries lie under /usr/ARCH-linux-gnu, and CTest runs the test programs under
# qemu-user with that folder as their root.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${QX_CROSS_ARCH})
set(QX_CROSS_ROOT /usr/${QX_CROSS_ARCH}-linux-gnu)

set(CMAKE_C_COMPILER ${QX_CROSS_ARCH}-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER ${QX_CROSS_ARCH}-linux-gnu-g++)

set(CMAKE_FIND_ROOT_PATH ${QX_CROSS_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# QX_EMULATOR tells a test that it runs under qemu-user, for the few that must skip there.
set(CMAKE_CROSSCOMPILING_EMULATOR
  qemu-${QX_CROSS_ARCH} -L ${QX_CROSS_ROOT} -E QX_EMULATOR=qemu-${QX_CROSS_ARCH})
