# Installation and the Debian package. Only the tool is installed: the executable in a folder of
# its own (the operator puts the key file beside it), a link to it on the PATH, the desktop entry
# and the icon. Never a key file, the simulated device or a test.
#
# Two layouts of the same files, as install components:
#   tree    `cmake --install`: <prefix>/opt/tovaro-cert-tool/, link <prefix>/bin/tovaro-cert-tool
#   system  the package: /opt/tovaro-cert-tool/, link /usr/bin/tovaro-cert-tool
# `desktop` (entry and icon, below share/) belongs to both. `system` is left out of a plain
# `cmake --install`, which therefore never writes outside its prefix.

set(TOVARO_TOOL_FOLDER opt/tovaro-cert-tool)
set(TOVARO_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR}/../packaging)

# The links are made here and installed as links; relative, so they hold below any DESTDIR.
set(_tovaro_links ${CMAKE_BINARY_DIR}/packaging-links)
file(MAKE_DIRECTORY ${_tovaro_links}/tree ${_tovaro_links}/system)
file(CREATE_LINK ../${TOVARO_TOOL_FOLDER}/tovaro-cert-tool
  ${_tovaro_links}/tree/tovaro-cert-tool SYMBOLIC)
file(CREATE_LINK ../../${TOVARO_TOOL_FOLDER}/tovaro-cert-tool
  ${_tovaro_links}/system/tovaro-cert-tool SYMBOLIC)

install(TARGETS tovaro-cert-tool RUNTIME DESTINATION ${TOVARO_TOOL_FOLDER} COMPONENT tree)
install(FILES ${_tovaro_links}/tree/tovaro-cert-tool DESTINATION bin COMPONENT tree)

# The package's prefix is /usr; the tool's folder is the system's /opt, as for any add-on package.
install(TARGETS tovaro-cert-tool RUNTIME DESTINATION /${TOVARO_TOOL_FOLDER}
  COMPONENT system EXCLUDE_FROM_ALL)
install(FILES ${_tovaro_links}/system/tovaro-cert-tool DESTINATION bin
  COMPONENT system EXCLUDE_FROM_ALL)

install(FILES ${TOVARO_PACKAGING_DIR}/tovaro-cert-tool.desktop
  DESTINATION share/applications COMPONENT desktop)
install(FILES ${TOVARO_PACKAGING_DIR}/tovaro-cert-tool.svg
  DESTINATION share/icons/hicolor/scalable/apps COMPONENT desktop)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tovaro-cert-tool)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tovaro")
set(CPACK_PACKAGE_CONTACT "Tovaro Tool Team <tools@tovaro.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Writes the Google certificate key into Tovaro 5816K devices")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "A factory bench tool: over the serial console of a Tovaro 5816K it logs in,\n"
  "writes the encrypted Google certificate key into the device's secure store,\n"
  "restarts the device's service, checks that the key is in place, and shows\n"
  "PASS or FAIL.\n"
  "The operator puts the key file Tovaro_5816K.key.encrypted into\n"
  "/opt/tovaro-cert-tool/, beside the executable; the package ships none.")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The package holds exactly these components, merged into one .deb.
set(CPACK_COMPONENTS_ALL system desktop)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)

set(CPACK_DEBIAN_PACKAGE_NAME tovaro-cert-tool)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Tovaro Tool Team <tools@tovaro.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps (dpkg-dev) reads the versions from the libraries the executable links; without
# it the same runtime libraries are named by hand.
find_program(TOVARO_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(TOVARO_FILE_COMMAND file)
if(TOVARO_DPKG_SHLIBDEPS AND TOVARO_FILE_COMMAND)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  string(CONCAT CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1, "
    "libqt5core5a (>= 5.15), libqt5gui5 (>= 5.15), libqt5widgets5 (>= 5.15), "
    "libqt5serialport5 (>= 5.15)")
endif()

include(CPack)
