# Installation and the Debian package. Only the tool is installed: the executable in a folder of
# its own (the operator puts the key file beside it), a link to it on the PATH, the desktop entry,
# the icon, the manual page, the bench guide and the package's documents. Never a key file, the
# simulated device or a test.
#
# Two layouts of the same files, as install components:
#   tree    `cmake --install`: <prefix>/opt/tovaro-cert-tool/, link <prefix>/bin/tovaro-cert-tool
#   system  the package: /opt/tovaro-cert-tool/, link /usr/bin/tovaro-cert-tool
# `share` (everything below share/) belongs to both. `system` is left out of a plain
# `cmake --install`, which therefore never writes outside its prefix.

set(TOVARO_TOOL_FOLDER opt/tovaro-cert-tool)
set(TOVARO_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR}/../packaging)
set(_tovaro_files ${CMAKE_BINARY_DIR}/packaging-files)

# The links are made here and installed as links. The tree's is relative, so that it holds below
# any prefix and DESTDIR; the package's crosses from /usr to /opt, so it is absolute, as Debian
# wants a link between top-level folders.
file(MAKE_DIRECTORY ${_tovaro_files}/tree ${_tovaro_files}/system)
file(CREATE_LINK ../${TOVARO_TOOL_FOLDER}/tovaro-cert-tool
  ${_tovaro_files}/tree/tovaro-cert-tool SYMBOLIC)
file(CREATE_LINK /${TOVARO_TOOL_FOLDER}/tovaro-cert-tool
  ${_tovaro_files}/system/tovaro-cert-tool SYMBOLIC)

install(TARGETS tovaro-cert-tool RUNTIME DESTINATION ${TOVARO_TOOL_FOLDER} COMPONENT tree)
install(FILES ${_tovaro_files}/tree/tovaro-cert-tool DESTINATION bin COMPONENT tree)

# The package's prefix is /usr; the tool's folder is the system's /opt, as for any add-on package.
install(TARGETS tovaro-cert-tool RUNTIME DESTINATION /${TOVARO_TOOL_FOLDER}
  COMPONENT system EXCLUDE_FROM_ALL)
# The compilers' notes in .comment are of no use on a bench PC.
install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
    \"\$ENV{DESTDIR}/${TOVARO_TOOL_FOLDER}/tovaro-cert-tool\" RESULT_VARIABLE _result)
  if(_result)
    message(FATAL_ERROR \"objcopy could not drop .comment from the tool\")
  endif()" COMPONENT system EXCLUDE_FROM_ALL)
install(FILES ${_tovaro_files}/system/tovaro-cert-tool DESTINATION bin
  COMPONENT system EXCLUDE_FROM_ALL)
install(FILES ${TOVARO_PACKAGING_DIR}/lintian-overrides DESTINATION share/lintian/overrides
  RENAME tovaro-cert-tool COMPONENT system EXCLUDE_FROM_ALL)

# The manual page and the changelog carry the version from project(); Debian wants both gzipped
# at the highest level and without a time stamp, so that the same input makes the same file.
configure_file(${TOVARO_PACKAGING_DIR}/tovaro-cert-tool.1.in ${_tovaro_files}/tovaro-cert-tool.1
  @ONLY)
configure_file(${TOVARO_PACKAGING_DIR}/changelog.in ${_tovaro_files}/changelog @ONLY)
# Debian wants documents beyond 4 kB gzipped too; the manual page names its path.
include(${CMAKE_CURRENT_LIST_DIR}/guide.cmake)
tovaro_guide(${_tovaro_files}/guide.txt)
foreach(_file tovaro-cert-tool.1 changelog guide.txt)
  execute_process(COMMAND gzip -9 -n -c ${_tovaro_files}/${_file}
    OUTPUT_FILE ${_tovaro_files}/${_file}.gz RESULT_VARIABLE _result)
  if(_result)
    message(FATAL_ERROR "gzip failed on ${_tovaro_files}/${_file}")
  endif()
endforeach()

install(FILES ${TOVARO_PACKAGING_DIR}/tovaro-cert-tool.desktop
  DESTINATION share/applications COMPONENT share)
install(FILES ${TOVARO_PACKAGING_DIR}/tovaro-cert-tool.svg
  DESTINATION share/icons/hicolor/scalable/apps COMPONENT share)
install(FILES ${_tovaro_files}/tovaro-cert-tool.1.gz DESTINATION share/man/man1 COMPONENT share)
install(FILES ${TOVARO_PACKAGING_DIR}/copyright ${_tovaro_files}/changelog.gz
  ${_tovaro_files}/guide.txt.gz DESTINATION share/doc/tovaro-cert-tool COMPONENT share)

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
set(CPACK_COMPONENTS_ALL system share)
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
