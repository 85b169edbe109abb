# What Windows users get: the tool's folder as `cmake --install` lays it out (the executable with
# the Qt and MinGW runtime DLLs beside it, stripped; never a key file), as a zip, and as an NSIS
# installer. `cmake --build . --target windows-package` makes both in the build folder.

set(TOVARO_WINDOWS_NAME tovaro-cert-tool-${PROJECT_VERSION})
set(TOVARO_WINDOWS_ZIP ${CMAKE_BINARY_DIR}/${TOVARO_WINDOWS_NAME}-windows-x64.zip)
set(TOVARO_WINDOWS_SETUP ${CMAKE_BINARY_DIR}/${TOVARO_WINDOWS_NAME}-setup.exe)

install(TARGETS tovaro-cert-tool RUNTIME DESTINATION .)

# There is no windeployqt without qttools: the DLLs the tool loads, by hand. A Qt module added to
# the tool goes here too (tests/windows checks that the folder alone runs the tool).
set(_tovaro_qt_dlls)
foreach(module Core Gui Widgets)
  list(APPEND _tovaro_qt_dlls $<TARGET_FILE:Qt5::${module}>)
endforeach()
install(FILES ${_tovaro_qt_dlls} DESTINATION .)
install(FILES $<TARGET_FILE:Qt5::QWindowsIntegrationPlugin> DESTINATION platforms)
install(FILES $<TARGET_FILE:Qt5::QWindowsVistaStylePlugin> DESTINATION styles)

set(_tovaro_runtime)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
    OUTPUT_VARIABLE _path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${_path}" OR NOT EXISTS "${_path}")
    message(FATAL_ERROR "The MinGW runtime ${dll} is missing")
  endif()
  list(APPEND _tovaro_runtime ${_path})
endforeach()
install(FILES ${_tovaro_runtime} DESTINATION .)

# The bench guide beside the executable, with line ends every Notepad shows.
include(${CMAKE_CURRENT_LIST_DIR}/guide.cmake)
tovaro_guide(${CMAKE_BINARY_DIR}/guide.txt CRLF)
install(FILES ${CMAKE_BINARY_DIR}/guide.txt DESTINATION .)

# Qt is under the LGPL, the MinGW runtime under its own terms: their texts go with them.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/windows/THIRD-PARTY.txt
  /usr/share/common-licenses/LGPL-3 /usr/share/common-licenses/GPL-3
  DESTINATION licenses)
install(FILES /usr/share/doc/mingw-w64-x86-64-dev/copyright DESTINATION licenses
  RENAME mingw-w64.txt)

# Debian's libstdc++-6.dll alone has 23 MB of symbols.
if(NOT CMAKE_STRIP)
  message(FATAL_ERROR "No strip for the Windows build")
endif()
install(CODE "
  file(GLOB_RECURSE _binaries \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/*.exe\"
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/*.dll\")
  foreach(_binary \${_binaries})
    execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded \"\${_binary}\"
      RESULT_VARIABLE _failed)
    if(_failed)
      message(FATAL_ERROR \"strip failed on \${_binary}\")
    endif()
  endforeach()
")

find_program(TOVARO_MAKENSIS makensis)
# The packaging step less its outputs; the signing test runs it too, into a folder of its own.
set(TOVARO_WINDOWS_PACKAGE_STEP ${CMAKE_COMMAND}
  -DBUILD=${CMAKE_BINARY_DIR} -DNAME=${TOVARO_WINDOWS_NAME} -DVERSION=${PROJECT_VERSION}
  -DICON=${TOVARO_ICO} -DMAKENSIS=${TOVARO_MAKENSIS}
  -DSCRIPT=${CMAKE_SOURCE_DIR}/packaging/windows/installer.nsi
  -DSIGN=${CMAKE_SOURCE_DIR}/packaging/windows/sign.sh)
set(TOVARO_WINDOWS_PACKAGE_SCRIPT ${CMAKE_SOURCE_DIR}/cmake/windows-package.cmake)
# Signed when TOVARO_SIGN_PFX is set (scripts/windows --sign).
add_custom_target(windows-package
  COMMAND ${TOVARO_WINDOWS_PACKAGE_STEP} -DZIP=${TOVARO_WINDOWS_ZIP}
    -DSETUP=${TOVARO_WINDOWS_SETUP} -P ${TOVARO_WINDOWS_PACKAGE_SCRIPT}
  DEPENDS tovaro-cert-tool
  COMMENT "Windows zip and installer"
  VERBATIM)
