# Debian packages, one per install component (`cpack -G DEB` in a build
# configured with -DCMAKE_INSTALL_PREFIX=/usr, as scripts/check-packages.sh does):
#   libkovasocialaccount1      the library and the appliance's files it reads
#   libkovasocialaccount-dev   headers, the .so link, pkg-config and CMake files
#   kova-social                the operator's tool

set(KOVA_DEB_RUNTIME libkovasocialaccount${PROJECT_VERSION_MAJOR})
set(KOVA_DEB_VERSION ${PROJECT_VERSION})

# What Debian wants in every package's documentation directory.
configure_file(packaging/changelog ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog @ONLY)
execute_process(COMMAND gzip -9nc ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog
  OUTPUT_FILE ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz)
foreach(_pair "runtime;${KOVA_DEB_RUNTIME}" "dev;libkovasocialaccount-dev" "tool;kova-social")
  list(GET _pair 0 _component)
  list(GET _pair 1 _package)
  install(FILES packaging/copyright ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${_package}
    COMPONENT ${_component})
endforeach()

set(CPACK_PACKAGE_NAME libkovasocialaccount)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "libkovasocialaccount developers <maintainers@kova-appliance.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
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

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${KOVA_DEB_RUNTIME})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# The library runs the SQLite tool to create its database.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "sqlite3")
# Only the runtime package holds a shared object: it alone gets a shlibs
# file, and the ldconfig trigger that Debian asks for.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/triggers)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "Facebook and Google account linking for a web file manager\n Keeps local users' OAuth tokens in an SQLite database, checks and renews\n them with the providers, and reads profiles and friend lists.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libkovasocialaccount-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
  "${KOVA_DEB_RUNTIME} (= ${KOVA_DEB_VERSION}), libjsoncpp-dev")
set(CPACK_COMPONENT_DEV_DESCRIPTION
  "Facebook and Google account linking - development files\n Headers, pkg-config file and CMake package of libkovasocialaccount.")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME kova-social)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "${KOVA_DEB_RUNTIME} (>= ${KOVA_DEB_VERSION})")
set(CPACK_COMPONENT_TOOL_DESCRIPTION
  "Operator's tool for the linked social accounts\n Lists, links, unlinks and checks the Facebook and Google accounts of local\n users, and reads their profiles and friend lists, with tokens masked.")

include(CPack)
