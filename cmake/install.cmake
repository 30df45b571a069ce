# What `cmake --install` puts on a system, in three components that the
# Debian packages follow: runtime (the library, its SONAME link and the
# appliance's files), dev (headers, the .so link, pkg-config and CMake files)
# and tool (kova-social).

include(CMakePackageConfigHelpers)

# Every directory the install makes, on a system or in a package, is
# rwxr-xr-x whatever the umask of whoever installs or packages.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(KOVA_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/kovasocialaccount)
# Headers live in a directory of their own: their names are generic.
set(KOVA_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/kovasocialaccount)

install(TARGETS kovasocialaccount EXPORT kovasocialaccountTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT runtime
    NAMELINK_COMPONENT dev)
install(FILES
    include/kovasocialaccount.h
    include/kova_credrequest.h
    include/kova_export.h
    include/kova_socialaccount.h
    include/kova_socialaccountfactory.h
    include/kova_socialaccounthelper.h
    include/kova_socialerror.h
    include/kova_version.h
  DESTINATION ${KOVA_INSTALL_INCLUDEDIR}
  COMPONENT dev)

# The appliance's own paths, below KOVA_ROOT and outside the prefix: the
# library reads them at fixed places. The SQLite tool is the system's, linked
# where the library runs it (relatively, as Debian wants links within /usr,
# when the appliance's paths are the system's own); the database directory is
# where it creates the account database. It is installed root's and closed to
# others' writes: `kova-social init --user NAME` hands it to the web service's
# user.
install(FILES sql/socialaccountinfo.sql
  DESTINATION ${KOVA_ROOT}/usr/kova/kovaman/webfm/sql
  COMPONENT runtime)
set(KOVA_SQLITE3_LINK ${CMAKE_BINARY_DIR}/appliance/sqlite3)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/appliance)
if(KOVA_ROOT STREQUAL "")
  file(CREATE_LINK ../../bin/sqlite3 ${KOVA_SQLITE3_LINK} SYMBOLIC)
else()
  file(CREATE_LINK /usr/bin/sqlite3 ${KOVA_SQLITE3_LINK} SYMBOLIC)
endif()
install(FILES ${KOVA_SQLITE3_LINK}
  DESTINATION ${KOVA_ROOT}/usr/kova/bin
  COMPONENT runtime)
install(DIRECTORY DESTINATION ${KOVA_ROOT}/usr/kova/etc/filebrowser COMPONENT runtime)

# CMake package: find_package(kovasocialaccount) gives kova::socialaccount.
install(EXPORT kovasocialaccountTargets NAMESPACE kova::
  DESTINATION ${KOVA_INSTALL_CMAKEDIR}
  COMPONENT dev)
configure_package_config_file(cmake/kovasocialaccountConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/kovasocialaccountConfig.cmake
  INSTALL_DESTINATION ${KOVA_INSTALL_CMAKEDIR})
write_basic_package_version_file(
  ${CMAKE_CURRENT_BINARY_DIR}/kovasocialaccountConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
    ${CMAKE_CURRENT_BINARY_DIR}/kovasocialaccountConfig.cmake
    ${CMAKE_CURRENT_BINARY_DIR}/kovasocialaccountConfigVersion.cmake
  DESTINATION ${KOVA_INSTALL_CMAKEDIR}
  COMPONENT dev)

# pkg-config, relocatable: the prefix is found from the file's own place, so
# a staged install or a package moved elsewhere still points at itself.
file(RELATIVE_PATH KOVA_PC_PREFIX_FROM_PCDIR
  ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" KOVA_PC_PREFIX_FROM_PCDIR "${KOVA_PC_PREFIX_FROM_PCDIR}")
configure_file(cmake/kovasocialaccount.pc.in ${CMAKE_CURRENT_BINARY_DIR}/kovasocialaccount.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kovasocialaccount.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT dev)
