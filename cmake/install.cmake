# What `cmake --install` puts under the prefix, and the Debian package that
# `cpack -G DEB` makes of it (the same files under /usr).
include(GNUInstallDirs)

set(KEYTIMER_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING
    "Where the systemd unit goes, under the prefix")
# The project's maintainers, as its commits name them (and dist/changelog).
set(KEYTIMER_DEBIAN_MAINTAINER
    "Seed e9d0467e maintainers <maintainers@users.noreply.c-seed-e9d0467e.example>"
    CACHE STRING "The Debian package's maintainer")
# The Debian revision of the package: 1.26-1, whose changes are dist/changelog.
set(KEYTIMER_DEBIAN_REVISION 1 CACHE STRING "The Debian package's revision")

install(TARGETS keytimer RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET unitsim)
  install(TARGETS unitsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# The manual pages and the changelog go compressed, as Debian ships them
# (gzip -9n: the most compression, no name or time in the header, so that
# the same sources give the same bytes).
find_program(GZIP_BIN gzip REQUIRED)
set(compressed)
foreach(source doc/keytimer.1 doc/unitsim.1 dist/changelog)
  get_filename_component(name ${source} NAME)
  add_custom_command(
    OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/dist/${name}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/dist
    COMMAND ${GZIP_BIN} -9n -c ${CMAKE_CURRENT_SOURCE_DIR}/${source} >
            ${CMAKE_CURRENT_BINARY_DIR}/dist/${name}.gz
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${source}
    VERBATIM)
  list(APPEND compressed ${CMAKE_CURRENT_BINARY_DIR}/dist/${name}.gz)
endforeach()
add_custom_target(compressed_docs ALL DEPENDS ${compressed})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/dist/keytimer.1.gz
              ${CMAKE_CURRENT_BINARY_DIR}/dist/unitsim.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/dist/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR}
        RENAME changelog.Debian.gz)
install(FILES dist/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES dist/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
        RENAME keytimer)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES dist/60-crossam2.rules DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES dist/keytimer.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME keytimer)

# The unit names its start script, and the script the program, by their
# installed paths, which are known only at install time (`cmake --install
# --prefix P`, or /usr in the package): they are made then, in a folder of
# their own for each prefix so that two installs at once do not meet.
install(CODE "
  set(unit_prefix \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  string(MD5 unit_tag \"\${unit_prefix}\")
  set(made \"${CMAKE_CURRENT_BINARY_DIR}/unit-\${unit_tag}\")
  set(KEYTIMER_BIN \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/keytimer\")
  set(KEYTIMER_INSTANCE
      \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBEXECDIR}/keytimer/keytimer-instance\")
  configure_file(\"${CMAKE_CURRENT_SOURCE_DIR}/dist/keytimer@.service.in\"
                 \"\${made}/keytimer@.service\" @ONLY)
  configure_file(\"${CMAKE_CURRENT_SOURCE_DIR}/dist/keytimer-instance.in\"
                 \"\${made}/keytimer-instance\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${KEYTIMER_SYSTEMD_UNIT_DIR}\"
       TYPE FILE FILES \"\${made}/keytimer@.service\")
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBEXECDIR}/keytimer\"
       TYPE PROGRAM FILES \"\${made}/keytimer-instance\")
  # The folder of the instances' files: /etc/keytimer when the prefix is
  # /usr (the package), else under the prefix, as GNUInstallDirs places
  # sysconfdir. Empty: the admin's files go in it, and the package owns only
  # the folder.
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(conf_dir \"/etc/keytimer\")
  else()
    set(conf_dir \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SYSCONFDIR}/keytimer\")
  endif()
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${conf_dir}\")
  # Installed: the folder goes, so that installs into many prefixes (the
  # tests') leave nothing behind in the build folder.
  file(REMOVE_RECURSE \"\${made}\")
")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME keytimer)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${KEYTIMER_DEBIAN_REVISION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "timer and maintenance tool for the Crossam2 key unit")
set(CPACK_PACKAGE_DESCRIPTION
    "keytimer sends key codes to a Crossam2 unit on a serial line at the seconds a
schedule of dated and weekly events gives, and backs up, loads and initialises
the unit's key data. It runs as a systemd service per serial device
(keytimer@ttyUSB0) and logs to the journal. unitsim, a simulated unit on a
pseudo-terminal, lets a schedule be tried without one.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KEYTIMER_DEBIAN_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS faketime)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${CMAKE_CURRENT_SOURCE_DIR}/dist/postinst;${CMAKE_CURRENT_SOURCE_DIR}/dist/prerm;${CMAKE_CURRENT_SOURCE_DIR}/dist/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
