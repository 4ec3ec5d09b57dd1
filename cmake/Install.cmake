# What `cmake --install` puts under a prefix, and the packages CPack makes of it: a .deb from a
# Linux build, a zip from the Windows build. Every file found through the prefix names the others
# relative to its own place, so an installed tree still works after it is moved.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# A Windows zip holds both bitnesses side by side: each build puts its DLL, import library, .def
# and tool in a folder of its own, x86/ or x64/, and the files they share at the top.
if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(QX_WINDOWS_DIR x64)
  else()
    set(QX_WINDOWS_DIR x86)
  endif()
  set(CMAKE_INSTALL_BINDIR ${QX_WINDOWS_DIR})
  set(CMAKE_INSTALL_LIBDIR ${QX_WINDOWS_DIR})
endif()
set(QX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qelsorbx)
install(TARGETS qelsorbx EXPORT qelsorbxTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT qelsorbxTargets NAMESPACE qelsorbx:: DESTINATION ${QX_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/qelsorbxConfig.cmake.in
  ${PROJECT_BINARY_DIR}/qelsorbxConfig.cmake
  INSTALL_DESTINATION ${QX_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qelsorbxConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/qelsorbxConfig.cmake ${PROJECT_BINARY_DIR}/qelsorbxConfigVersion.cmake
  DESTINATION ${QX_CMAKE_DIR})

# pkg-config knows the .pc file's own folder as ${pcfiledir}; the prefix is found from there.
file(RELATIVE_PATH QX_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" QX_PC_TO_PREFIX "${QX_PC_TO_PREFIX}")
file(RELATIVE_PATH QX_PC_LIBDIR ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_LIBDIR})
file(RELATIVE_PATH QX_PC_INCLUDEDIR ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_INCLUDEDIR})
configure_file(${PROJECT_SOURCE_DIR}/cmake/qelsorbx.pc.in ${PROJECT_BINARY_DIR}/qelsorbx.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qelsorbx.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# A zip is opened by hand: the licence and read-me at its top, the documents in docs/, and the
# .def next to the import library for toolchains that make their own.
if(WIN32)
  set(QX_INSTALL_DOCDIR docs)
  install(FILES ${QX_DEF} DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/WINDOWS.md ${PROJECT_SOURCE_DIR}/docs/BINDINGS.md
    DESTINATION ${QX_INSTALL_DOCDIR})
  # The bindings that docs/WINDOWS.md sends Delphi, .NET and Python hosts to, as sources.
  set(QX_BINDINGS ${PROJECT_SOURCE_DIR}/bindings)
  install(FILES ${QX_BINDINGS}/pascal/qelsorbx.pas DESTINATION bindings/pascal)
  file(GLOB QX_DOTNET_SOURCES ${QX_BINDINGS}/dotnet/*.cs)
  install(FILES ${QX_DOTNET_SOURCES} DESTINATION bindings/dotnet)
  install(FILES ${QX_BINDINGS}/python/pyproject.toml ${QX_BINDINGS}/python/README.md
    DESTINATION bindings/python)
  install(DIRECTORY ${QX_BINDINGS}/python/qelsorbx DESTINATION bindings/python
    PATTERN __pycache__ EXCLUDE)
else()
  set(QX_INSTALL_DOCDIR ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md
    ${PROJECT_SOURCE_DIR}/docs/RELIABILITY.md ${PROJECT_SOURCE_DIR}/docs/THREADS.md
    DESTINATION ${QX_INSTALL_DOCDIR})
endif()

set(CPACK_PACKAGE_NAME qelsorbx)
set(CPACK_PACKAGE_VENDOR "The qelsorbx authors")
set(CPACK_PACKAGE_CONTACT "The qelsorbx authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Merges values into text templates")
set(CPACK_PACKAGE_DESCRIPTION [[
A small run-time library with a C interface that streams a template to an
output, replacing every field (a start delimiter, a name and an end delimiter)
by the value of a variable; and the command-line tool qelsorbx-merge.]])
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  # One zip holds the 32- and the 64-bit build (the package preset windows-zip).
  set(CPACK_SYSTEM_NAME windows)
else()
  set(CPACK_GENERATOR DEB)
endif()

# qelsorbx_VERSION_ARCH.deb, depending on what dpkg-shlibdeps finds the binaries need, and with
# a shlibs file so that packages built against it depend on it in turn.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# dpkg-shlibdeps knows only the build machine's packages: a cross build's .deb names Debian's C
# and C++ run-times itself, at the versions whose symbols its binaries use (GLIBC_2.34,
# GLIBCXX_3.4.29; scripts/ci-packages.sh checks that none needs more).
if(CMAKE_CROSSCOMPILING AND NOT WIN32)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${QX_DEBIAN_ARCH})
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 11)")
endif()
include(CPack)
