# Debian packages, one per install component (`cpack -G DEB` in any build;
# scripts/check-packages.sh builds and checks them):
#   libkovasocialaccount1      the library and the appliance's files it reads
#   libkovasocialaccount-dev   headers, the .so link, pkg-config and CMake files
#   kova-social                the operator's tool
# Packages are always for /usr, whatever prefix `cmake --install` uses.

set(KOVA_DEB_RUNTIME libkovasocialaccount${PROJECT_VERSION_MAJOR})
# The packages' version and date are debian/changelog's, on this road as on
# dpkg-buildpackage's: the upstream version with the Debian revision.
file(STRINGS debian/changelog _kova_changelog_top LIMIT_COUNT 1)
if(NOT _kova_changelog_top MATCHES "^libkovasocialaccount \\(([^)]+)\\)")
  message(FATAL_ERROR "debian/changelog does not begin with a libkovasocialaccount entry")
endif()
set(KOVA_DEB_VERSION ${CMAKE_MATCH_1})
if(NOT KOVA_DEB_VERSION MATCHES "^${PROJECT_VERSION}-[0-9]+$")
  message(WARNING "debian/changelog's version ${KOVA_DEB_VERSION} is not ${PROJECT_VERSION} "
                  "with a Debian revision: give it a new entry")
endif()
# Debian wants a name and a mail address; the project owner gives the address.
# debian/control names the same.
set(KOVA_PACKAGE_MAINTAINER "libkovasocialaccount project <libkovasocialaccount@kova-appliance.example>"
    CACHE STRING "Maintainer field of the Debian packages (Name <address>)")
option(KOVA_PACKAGE_DOCS
  "Install each package's copyright and changelog.Debian.gz (debhelper installs its own)" ON)

# What Debian wants in every package's documentation directory.
if(KOVA_PACKAGE_DOCS)
  execute_process(COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/debian/changelog
    OUTPUT_FILE ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS debian/changelog)
  foreach(_pair "runtime;${KOVA_DEB_RUNTIME}" "dev;libkovasocialaccount-dev" "tool;kova-social")
    list(GET _pair 0 _component)
    list(GET _pair 1 _package)
    install(FILES debian/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${_package}
      COMPONENT ${_component})
  endforeach()
endif()

# Lintian's word on the appliance's own paths, for the package alone.
if(KOVA_ROOT STREQUAL "")
  install(FILES debian/${KOVA_DEB_RUNTIME}.lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${KOVA_DEB_RUNTIME}
    COMPONENT runtime EXCLUDE_FROM_ALL)
endif()

set(CPACK_PACKAGE_NAME libkovasocialaccount)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${KOVA_PACKAGE_MAINTAINER}")
# Empty: CPack would put one summary in front of every package's own synopsis.
# CPack indents each line of a description but the first, its synopsis.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
# The install rules' destinations are relative (but for the appliance's
# files): the package puts them below /usr, as Debian's own do, even from a
# build configured for /usr/local.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# The appliance's files sit at absolute paths, outside the prefix.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL runtime dev tool)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION ${KOVA_DEB_VERSION})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# kova-social links the library of this very build, which no package has yet.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_CURRENT_BINARY_DIR})
# Control files get Debian's modes whatever the checkout's.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${KOVA_DEB_RUNTIME})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# The library runs the SQLite tool to create its database, and PHP runs the
# poster script that Facebook posts go through.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "sqlite3")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SUGGESTS "php-cli")
# Only the runtime package holds a shared object: it alone gets a shlibs
# file, a symbols file (below), and the ldconfig trigger that Debian asks for.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/triggers)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
  "Facebook and Google account linking for a web file manager\nKeeps local users' OAuth tokens in an SQLite database, checks and renews\nthem with the providers, and reads profiles and friend lists.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libkovasocialaccount-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
  "${KOVA_DEB_RUNTIME} (= ${KOVA_DEB_VERSION}), libjsoncpp-dev")
set(CPACK_DEBIAN_DEV_DESCRIPTION
  "development files for Facebook and Google account linking\nHeaders, pkg-config file and CMake package of libkovasocialaccount, which\nkeeps local users' OAuth tokens in an SQLite database, checks and renews\nthem with Facebook and Google, and reads profiles and friend lists.")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME kova-social)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION admin)
# The tool reads the settings with its own copy of the library's parser and
# looks at the library's fixed paths: it goes with its own build's library
# alone. The dependency that dpkg-shlibdeps adds for the library, which
# depends on whether a build of it is installed on the build machine, is
# dropped after the build (packaging/control.cmake), so this one stays.
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "${KOVA_DEB_RUNTIME} (= ${KOVA_DEB_VERSION})")
set(CPACK_DEBIAN_TOOL_DESCRIPTION
  "operator's tool for the linked Facebook and Google accounts\nLists, links, unlinks and checks the Facebook and Google accounts of local\nusers, and reads their profiles and friend lists, with tokens masked.")

# What CPack cannot write, a script run after the packages are built adds
# (packaging/control.cmake): the library and its -dev package install beside
# those of other architectures (Multi-Arch: same), and the runtime package's
# symbols file, made from packaging/symbols (which scripts/check-abi.sh keeps
# equal to the library's exports) as dh_makeshlibs makes it.
set(CPACK_KOVA_MULTI_ARCH_SAME ${KOVA_DEB_RUNTIME} libkovasocialaccount-dev)
set(CPACK_KOVA_SYMBOLS_PACKAGE ${KOVA_DEB_RUNTIME})
set(CPACK_KOVA_SYMBOLS_TEMPLATE ${PROJECT_SOURCE_DIR}/packaging/symbols)
set(CPACK_KOVA_OWN_LIBRARY ${KOVA_DEB_RUNTIME})
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/control.cmake)

include(CPack)
