# The guide for the bench: the README's sections for the operator and the bench's maintainer, as
# one text file that goes with the tool. The README stays the one place they are written.
#   tovaro_guide(OUTPUT [CRLF])
# CRLF: Windows line ends, for a Notepad older than Windows 10's.

set(TOVARO_GUIDE_SECTIONS
  "What it does"
  "What the window tells you"
  "The key file"
  "Key files the tool refuses"
  "Serial access on Linux"
  "Installing on a bench PC"
  "On Windows")

function(tovaro_guide output)
  cmake_parse_arguments(ARG "CRLF" "" "" ${ARGN})
  set(readme ${CMAKE_SOURCE_DIR}/README.md)
  # Made again when the README changes.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${readme})
  file(READ ${readme} text)
  set(guide "# Tovaro 5816K Google Certificate Tool ${PROJECT_VERSION}: the bench guide\n\n")
  string(APPEND guide "For the operator and the bench's maintainer: the window, the key file, ")
  string(APPEND guide "serial access and installing.\n")
  foreach(section IN LISTS TOVARO_GUIDE_SECTIONS)
    string(FIND "${text}" "\n## ${section}\n" start)
    if(start LESS 0)
      message(FATAL_ERROR "README.md has no section \"## ${section}\" for the guide")
    endif()
    math(EXPR start "${start} + 1")
    string(SUBSTRING "${text}" ${start} -1 rest)
    # The section ends where the next one begins, or with the file.
    string(LENGTH "## ${section}\n" heading)
    string(SUBSTRING "${rest}" ${heading} -1 body)
    string(FIND "${body}" "\n## " end)
    if(end GREATER_EQUAL 0)
      math(EXPR end "${end} + ${heading} + 1")
      string(SUBSTRING "${rest}" 0 ${end} part)
    else()
      set(part "${rest}")
    endif()
    # The screenshots stay with the README.
    string(REGEX REPLACE "(^|\n)!\\[[^\n]*\\]\\([^\n]*\\)\n\n?" "\\1" part "${part}")
    string(REGEX REPLACE "\n+$" "" part "${part}")
    string(APPEND guide "\n${part}\n")
  endforeach()
  if(ARG_CRLF)
    string(REPLACE "\n" "\r\n" guide "${guide}")
  endif()
  # Written only when it changed, so that an unchanged README rebuilds nothing.
  if(EXISTS ${output})
    file(READ ${output} old)
    if(old STREQUAL guide)
      return()
    endif()
  endif()
  file(WRITE ${output} "${guide}")
endfunction()
