# The Debian package (cpack -G DEB in the build tree) and the files that
# only the installation needs: compressed man pages, the copyright and
# changelog, the systemd units and the examples. Included by the top
# CMakeLists.txt after the targets exist.
#
# The systemd units go to PREFIX/lib/systemd/system: /usr/lib/systemd/system
# in the package, which systemd searches and lintian accepts.

set(VESKARO_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(VESKARO_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)

# Man pages and the changelog are installed gzip-compressed (-n: no name
# and time stamp in the header, so that every build gives the same bytes).
find_program(VESKARO_GZIP gzip REQUIRED)
set(VESKARO_GZIPPED)
function(veskaro_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VESKARO_PACKAGING_OUT}
    COMMAND ${VESKARO_GZIP} -9nc ${source} > ${output}
    DEPENDS ${source}
    VERBATIM)
  set(VESKARO_GZIPPED ${VESKARO_GZIPPED} ${output} PARENT_SCOPE)
endfunction()

foreach(page veskaro.1 veskaro-setup.1 veskaro-nodelist.1 veskaro-status.1 veskaro-script.5)
  veskaro_gzip(${CMAKE_SOURCE_DIR}/docs/man/${page} ${VESKARO_PACKAGING_OUT}/${page}.gz)
endforeach()
veskaro_gzip(${VESKARO_PACKAGING_DIR}/changelog ${VESKARO_PACKAGING_OUT}/changelog.gz)
add_custom_target(veskaro_packaging_files ALL DEPENDS ${VESKARO_GZIPPED})

install(TARGETS veskaro RUNTIME DESTINATION bin)
install(FILES
  ${VESKARO_PACKAGING_OUT}/veskaro.1.gz
  ${VESKARO_PACKAGING_OUT}/veskaro-setup.1.gz
  ${VESKARO_PACKAGING_OUT}/veskaro-nodelist.1.gz
  ${VESKARO_PACKAGING_OUT}/veskaro-status.1.gz
  DESTINATION share/man/man1)
install(FILES ${VESKARO_PACKAGING_OUT}/veskaro-script.5.gz DESTINATION share/man/man5)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION share/doc/veskaro
  FILES_MATCHING PATTERN "*.md" PATTERN "*.png" PATTERN "man" EXCLUDE)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION share/doc/veskaro)
install(FILES
  ${VESKARO_PACKAGING_DIR}/copyright
  ${VESKARO_PACKAGING_OUT}/changelog.gz
  DESTINATION share/doc/veskaro)

# The example node (configuration, scripts, templates, nodelist, inbound
# packet, messages) and the logrotate snippet.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/node DESTINATION share/doc/veskaro/examples)
install(FILES ${VESKARO_PACKAGING_DIR}/logrotate DESTINATION share/doc/veskaro/examples)

set(VESKARO_SYSTEMD_UNIT_DIR lib/systemd/system CACHE STRING
  "Where the systemd units go (relative to the prefix, or absolute)")
install(FILES
  ${VESKARO_PACKAGING_DIR}/systemd/veskaro@.service
  ${VESKARO_PACKAGING_DIR}/systemd/veskaro@.timer
  ${VESKARO_PACKAGING_DIR}/systemd/veskaro@.path
  DESTINATION ${VESKARO_SYSTEMD_UNIT_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME veskaro)
set(CPACK_PACKAGE_VENDOR "Veskaro team")
set(CPACK_PACKAGE_CONTACT "Veskaro team <veskaro@example.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "netmail tracker for FidoNet systems")
file(READ ${VESKARO_PACKAGING_DIR}/description.txt CPACK_PACKAGE_DESCRIPTION)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps gives the versioned library dependencies (libc6 (>= ...),
# libstdc++6 (>= ...)); the maintainer script needs adduser.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "binkd, logrotate")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${VESKARO_PACKAGING_DIR}/postinst
  ${VESKARO_PACKAGING_DIR}/prerm
  ${VESKARO_PACKAGING_DIR}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

if(VESKARO_TESTS)
  # The units as installed, checked by systemd-analyze verify.
  add_test(NAME systemd_units
    COMMAND sh ${VESKARO_PACKAGING_DIR}/verify_units.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(systemd_units PROPERTIES LABELS package TIMEOUT 120 SKIP_RETURN_CODE 77)
endif()
