# Included by cpack (CPACK_PROJECT_CONFIG_FILE, after QVX_LIBRARY_FILE is set): libqvx1's
# Depends, from dpkg-shlibdeps on the library the build made, as CPack computes them for the
# other packages (see CMakeLists.txt for why it does not for this one).
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_DEBIAN_LIBQVX1_PACKAGE_DEPENDS)
  find_program(QVX_DPKG_SHLIBDEPS dpkg-shlibdeps REQUIRED)
  # dpkg-shlibdeps wants a debian/control beside it, which may be empty.
  set(work "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/libqvx1-shlibdeps")
  file(MAKE_DIRECTORY "${work}/debian")
  file(WRITE "${work}/debian/control" "")
  execute_process(COMMAND ${QVX_DPKG_SHLIBDEPS} -O "${QVX_LIBRARY_FILE}"
                  WORKING_DIRECTORY "${work}" RESULT_VARIABLE status OUTPUT_VARIABLE found ERROR_VARIABLE said)
  if(NOT status EQUAL 0 OR NOT found MATCHES "^shlibs:Depends=")
    message(FATAL_ERROR "dpkg-shlibdeps on ${QVX_LIBRARY_FILE} failed: ${said}")
  endif()
  string(REGEX REPLACE "^shlibs:Depends=" "" found "${found}")
  string(STRIP "${found}" CPACK_DEBIAN_LIBQVX1_PACKAGE_DEPENDS)
endif()
