# Debian packages built by CPack from the install rules ("cpack -G DEB" in a build tree
# configured with -DCMAKE_INSTALL_PREFIX=/usr):
#   librkoss1     the library (librkoss.so.1) and the Java classes it talks to (rkoss.jar)
#   librkoss-dev  headers, the CMake package, rkoss.pc and the development link
#   rkosscmd      the command, its manual page and bash completion
# The C library, C++ runtime and libcrypt dependencies come from dpkg-shlibdeps.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME librkoss)
set(CPACK_PACKAGE_VENDOR "librkoss developers")
set(CPACK_PACKAGE_CONTACT "librkoss maintainers <maintainers@librkoss.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each package's synopsis is the first line of its own description.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL library development command)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The command links librkoss.so.1 of this build; its package dependency is written below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://librkoss.example/")

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME librkoss1)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
# The shlibs file and the ldconfig trigger of a shared library package.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION
    "OS server management library: diskless clients and OS services\n\
librkoss is the native half of an OS server management provider: it adds,\n\
changes and deletes diskless clients, installs, lists and deletes OS services\n\
and chooses the server interface facing a client. The package holds the shared\n\
library and the Java classes the provider calls it through (rkoss.jar).")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME librkoss-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "librkoss1 (= ${PROJECT_VERSION}-1)")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "OS server management library: development files\n\
Headers of librkoss, its CMake package (find_package(rkoss)) and its\n\
pkg-config file, for programs that call the library's operations.")

set(CPACK_DEBIAN_COMMAND_PACKAGE_NAME rkosscmd)
set(CPACK_DEBIAN_COMMAND_PACKAGE_DEPENDS "librkoss1 (= ${PROJECT_VERSION}-1)")
set(CPACK_DEBIAN_COMMAND_DESCRIPTION
    "OS server management command\n\
rkosscmd runs every operation of librkoss from a shell: diskless clients\n\
(add with a check-only plan, modify, a boot probe), OS services (add, list)\n\
and the server interface facing a client, with readable or JSON output.")
set(CPACK_COMPONENT_COMMAND_DEPENDS library)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS library)

# Every package carries the copyright file and its compressed changelog.
foreach(component library development command)
  string(TOUPPER ${component} upper)
  set(name ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  set(doc ${CMAKE_CURRENT_BINARY_DIR}/debian-doc/${name})
  file(MAKE_DIRECTORY ${doc})
  file(COPY_FILE ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${doc}/copyright ONLY_IF_DIFFERENT)
  add_custom_command(OUTPUT ${doc}/changelog.Debian.gz
    COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/cmake/debian/changelog > ${doc}/changelog.Debian.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/cmake/debian/changelog VERBATIM)
  add_custom_target(debian_changelog_${component} ALL DEPENDS ${doc}/changelog.Debian.gz)
  install(FILES ${doc}/copyright ${doc}/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${name} COMPONENT ${component})
endforeach()

include(CPack)
