# Cross build for Linux on 64-bit ARM with Debian's gcc-aarch64-linux-gnu, tested under
# qemu-aarch64.
set(QX_CROSS_ARCH aarch64)
set(QX_DEBIAN_ARCH arm64)
include(${CMAKE_CURRENT_LIST_DIR}/LinuxCross.cmake)
