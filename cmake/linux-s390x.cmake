# Cross build for Linux on s390x, big-endian, with Debian's gcc-s390x-linux-gnu, tested under
# qemu-s390x.
set(QX_CROSS_ARCH s390x)
set(QX_DEBIAN_ARCH s390x)
include(${CMAKE_CURRENT_LIST_DIR}/LinuxCross.cmake)
