# The Windows executable: a window program with our icon (made from the SVG), version
# information and manifest, compiled by windres.
enable_language(RC)
set_target_properties(tovaro-cert-tool PROPERTIES WIN32_EXECUTABLE ON)

find_program(TOVARO_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(TOVARO_IMAGEMAGICK convert REQUIRED)
set(_tovaro_res ${CMAKE_BINARY_DIR}/windows-resources)
set(TOVARO_ICO ${_tovaro_res}/tovaro-cert-tool.ico)
set(TOVARO_MANIFEST ${_tovaro_res}/tovaro-cert-tool.manifest)
set(_tovaro_svg ${CMAKE_SOURCE_DIR}/packaging/tovaro-cert-tool.svg)

# The sizes Explorer, the Start menu and the task bar ask for.
set(_tovaro_pngs)
set(_tovaro_icon_commands)
foreach(size 16 20 24 32 40 48 64 128 256)
  set(_png ${_tovaro_res}/icon-${size}.png)
  list(APPEND _tovaro_pngs ${_png})
  list(APPEND _tovaro_icon_commands
    COMMAND ${TOVARO_RSVG_CONVERT} -w ${size} -h ${size} -o ${_png} ${_tovaro_svg})
endforeach()
add_custom_command(OUTPUT ${TOVARO_ICO}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_tovaro_res}
  ${_tovaro_icon_commands}
  COMMAND ${TOVARO_IMAGEMAGICK} ${_tovaro_pngs} ${TOVARO_ICO}
  DEPENDS ${_tovaro_svg}
  COMMENT "Icon from ${_tovaro_svg}"
  VERBATIM)

configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/tovaro-cert-tool.manifest.in
  ${TOVARO_MANIFEST} @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/tovaro-cert-tool.rc.in
  ${_tovaro_res}/tovaro-cert-tool.rc @ONLY)
set_source_files_properties(${_tovaro_res}/tovaro-cert-tool.rc PROPERTIES
  OBJECT_DEPENDS "${TOVARO_ICO};${TOVARO_MANIFEST}")
target_sources(tovaro-cert-tool PRIVATE ${_tovaro_res}/tovaro-cert-tool.rc ${TOVARO_ICO})
