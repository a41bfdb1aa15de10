# What `cmake --install` puts under the prefix, and the Debian package that
# `cpack -G DEB` makes of it (the same files under /usr).
include(GNUInstallDirs)

set(KEYTIMER_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING
    "Where the systemd unit goes, under the prefix")
set(KEYTIMER_MAINTAINER "keytimer developers <keytimer@localhost.invalid>" CACHE STRING
    "The Debian package's maintainer")

install(TARGETS keytimer RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET unitsim)
  install(TARGETS unitsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES doc/keytimer.1 doc/unitsim.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES dist/60-crossam2.rules DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES dist/keytimer.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME keytimer)

# The unit names the program by its installed path, which is known only at
# install time (`cmake --install --prefix P`, or /usr in the package): it is
# made then, in a folder of its own for each prefix so that two installs at
# once do not meet.
install(CODE "
  set(unit_prefix \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  string(MD5 unit_tag \"\${unit_prefix}\")
  set(KEYTIMER_BIN \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/keytimer\")
  configure_file(\"${CMAKE_CURRENT_SOURCE_DIR}/dist/keytimer@.service.in\"
                 \"${CMAKE_CURRENT_BINARY_DIR}/unit-\${unit_tag}/keytimer@.service\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${KEYTIMER_SYSTEMD_UNIT_DIR}\"
       TYPE FILE FILES \"${CMAKE_CURRENT_BINARY_DIR}/unit-\${unit_tag}/keytimer@.service\")
")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME keytimer)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "timer and maintenance tool for the Crossam2 key unit")
set(CPACK_PACKAGE_DESCRIPTION
    "keytimer sends key codes to a Crossam2 unit on a serial line at the seconds a
schedule of dated and weekly events gives, and backs up, loads and initialises
the unit's key data. It runs as a systemd service per serial device
(keytimer@ttyUSB0) and logs to the journal. unitsim, a simulated unit on a
pseudo-terminal, lets a schedule be tried without one.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KEYTIMER_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS faketime)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${CMAKE_CURRENT_SOURCE_DIR}/dist/postinst;${CMAKE_CURRENT_SOURCE_DIR}/dist/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
