# Run by cpack once the Debian packages are built (CPACK_POST_BUILD_SCRIPTS):
# completes their control files where CPack cannot, as Debian's own tools
# would have written them:
# - "Multi-Arch: same" in the packages named in CPACK_KOVA_MULTI_ARCH_SAME;
# - the symbols file of the package CPACK_KOVA_SYMBOLS_PACKAGE, which
#   dpkg-gensymbols makes from the template CPACK_KOVA_SYMBOLS_TEMPLATE and the
#   library as packaged (failing when the two differ by a symbol), as
#   dh_makeshlibs does, and its shlibs file asking for the upstream version
#   alone, as dh_makeshlibs writes it;
# - one dependency on the project's own library (CPACK_KOVA_OWN_LIBRARY) in a
#   package that names it exactly: dpkg-shlibdeps adds another when a build
#   of the library is installed on the build machine (and none when not), so
#   the packages would depend on what the build machine holds;
# - no maintainer scripts that only run ldconfig, which CPack writes for a
#   package holding a library: a package with the ldconfig trigger
#   (packaging/triggers) has it run by dpkg, as Debian wants.
# Each package is opened and built again by dpkg-deb; that its files, their
# owners, modes and sizes stay the same is checked before the new package
# replaces the old.

# kova_listing(DEB OUT): mode, owner, size and name of each entry of DEB,
# sorted; the top directory, which dpkg-deb adds and CPack leaves out, aside.
function(kova_listing deb out)
  execute_process(COMMAND dpkg-deb --contents "${deb}" OUTPUT_VARIABLE listing
    COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX REPLACE " +" " " listing "${listing}")
  string(REGEX REPLACE " [0-9-]+ [0-9:]+ " " " listing "${listing}")
  string(REGEX REPLACE "[^\n]* \\./\n" "" listing "${listing}")
  string(REGEX REPLACE "\n$" "" listing "${listing}")
  string(REPLACE "\n" ";" listing "${listing}")
  list(SORT listing)
  list(JOIN listing "\n" listing)
  set(${out} "${listing}" PARENT_SCOPE)
endfunction()

# kova_add_symbols(TREE PACKAGE VERSION): TREE/DEBIAN/symbols for the shared
# libraries in TREE.
function(kova_add_symbols tree package version)
  file(GLOB_RECURSE libraries LIST_DIRECTORIES false "${tree}/usr/lib/*.so.*")
  set(arguments "")
  foreach(library IN LISTS libraries)
    if(NOT IS_SYMLINK "${library}")
      list(APPEND arguments "-e${library}")
    endif()
  endforeach()
  execute_process(COMMAND dpkg-gensymbols -q -c4 "-p${package}" "-v${version}" "-P${tree}"
    ${arguments} "-I${CPACK_KOVA_SYMBOLS_TEMPLATE}" "-O${tree}/DEBIAN/symbols"
    RESULT_VARIABLE status OUTPUT_VARIABLE diff ERROR_VARIABLE diff)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "control: the library's symbols differ from ${CPACK_KOVA_SYMBOLS_TEMPLATE}"
      " (sh scripts/check-abi.sh --update rewrites it):\n${diff}")
  endif()
  file(CHMOD "${tree}/DEBIAN/symbols" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  if(EXISTS "${tree}/DEBIAN/shlibs")
    file(READ "${tree}/DEBIAN/shlibs" shlibs)
    string(REGEX REPLACE "\\(>= ([^)]+)-[^-)]+\\)" "(>= \\1)" shlibs "${shlibs}")
    file(WRITE "${tree}/DEBIAN/shlibs" "${shlibs}")
  endif()
endfunction()

# kova_own_library_once(TREE): in TREE's Depends, the exact dependency on
# CPACK_KOVA_OWN_LIBRARY alone, when it has one; returns whether it had.
function(kova_own_library_once tree out)
  file(READ "${tree}/DEBIAN/control" control)
  set(${out} OFF PARENT_SCOPE)
  if(NOT control MATCHES "\nDepends: ([^\n]*)\n")
    return()
  endif()
  set(depends "${CMAKE_MATCH_1}")
  string(REPLACE ", " ";" entries "${depends}")
  set(own "")
  set(kept "")
  foreach(entry IN LISTS entries)
    if(entry MATCHES "^${CPACK_KOVA_OWN_LIBRARY}( |$)")
      if(entry MATCHES "^${CPACK_KOVA_OWN_LIBRARY} \\(= [^)]+\\)$")
        set(own "${entry}")
      endif()
    else()
      list(APPEND kept "${entry}")
    endif()
  endforeach()
  if(own STREQUAL "")
    return()
  endif()
  list(PREPEND kept "${own}")
  list(JOIN kept ", " kept)
  string(REPLACE "\nDepends: ${depends}\n" "\nDepends: ${kept}\n" control "${control}")
  file(WRITE "${tree}/DEBIAN/control" "${control}")
  set(${out} ON PARENT_SCOPE)
endfunction()

# kova_drop_ldconfig_scripts(TREE): removes TREE's postinst and postrm when
# all they do is run ldconfig and the package has the ldconfig trigger.
function(kova_drop_ldconfig_scripts tree)
  if(NOT EXISTS "${tree}/DEBIAN/triggers")
    return()
  endif()
  file(READ "${tree}/DEBIAN/triggers" triggers)
  if(NOT triggers MATCHES "(^|\n)activate-noawait ldconfig\n")
    return()
  endif()
  foreach(script postinst postrm)
    if(EXISTS "${tree}/DEBIAN/${script}")
      file(READ "${tree}/DEBIAN/${script}" text)
      if(text MATCHES "^#!/bin/sh\n\nset -e\n\nif \\[ \"\\$1\" = \"[a-z]+\" \\]; then\n\tldconfig\nfi\n?$")
        file(REMOVE "${tree}/DEBIAN/${script}")
      endif()
    endif()
  endforeach()
endfunction()

foreach(_deb IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(_name "${_deb}" NAME)
  string(REGEX MATCH "^([^_]+)_([^_]+)_" _ "${_name}")
  set(_package "${CMAKE_MATCH_1}")
  set(_version "${CMAKE_MATCH_2}")
  set(_multi_arch OFF)
  if(_package IN_LIST CPACK_KOVA_MULTI_ARCH_SAME)
    set(_multi_arch ON)
  endif()
  set(_symbols OFF)
  if(_package STREQUAL CPACK_KOVA_SYMBOLS_PACKAGE)
    set(_symbols ON)
  endif()
  # Whether it may depend on the library: then its Depends are looked at.
  execute_process(COMMAND dpkg-deb -f "${_deb}" Depends OUTPUT_VARIABLE _depends
    COMMAND_ERROR_IS_FATAL ANY)
  set(_own OFF)
  if(_depends MATCHES "(^|, )${CPACK_KOVA_OWN_LIBRARY} \\(= ")
    set(_own ON)
  endif()
  if(NOT _multi_arch AND NOT _symbols AND NOT _own)
    continue()
  endif()

  set(_tree "${_deb}.tree")
  file(REMOVE_RECURSE "${_tree}")
  execute_process(COMMAND dpkg-deb --raw-extract "${_deb}" "${_tree}" COMMAND_ERROR_IS_FATAL ANY)
  file(CHMOD "${_tree}" DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  if(_multi_arch)
    file(READ "${_tree}/DEBIAN/control" _control)
    if(NOT _control MATCHES "(^|\n)Multi-Arch:")
      string(REGEX REPLACE "(Architecture: [^\n]*\n)" "\\1Multi-Arch: same\n" _control "${_control}")
      file(WRITE "${_tree}/DEBIAN/control" "${_control}")
    endif()
  endif()
  if(_symbols)
    kova_add_symbols("${_tree}" "${_package}" "${_version}")
  endif()
  if(_own)
    kova_own_library_once("${_tree}" _)
  endif()
  kova_drop_ldconfig_scripts("${_tree}")

  execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip --build "${_tree}" "${_deb}.new"
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  kova_listing("${_deb}" _before)
  kova_listing("${_deb}.new" _after)
  if(NOT _before STREQUAL _after)
    message(FATAL_ERROR "control: building ${_name} again changed its files:\n${_before}\n--\n${_after}")
  endif()
  file(RENAME "${_deb}.new" "${_deb}")
  file(REMOVE_RECURSE "${_tree}")
endforeach()
