# cmake -DBUILD= -DNAME= -DZIP= -DSETUP= -DVERSION= -DICON= -DMAKENSIS= -DSCRIPT= -P this
# Stages the installed folder, zips it and builds the installer from the same files.
cmake_minimum_required(VERSION 3.16)
set(stage ${BUILD}/windows-stage)
set(folder ${stage}/${NAME})
file(REMOVE_RECURSE ${stage})
file(REMOVE ${ZIP} ${SETUP})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${folder}
  OUTPUT_QUIET RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cmake --install failed")
endif()

file(GLOB_RECURSE files RELATIVE ${folder} ${folder}/*)
list(SORT files)
foreach(file ${files})
  # The operator brings the key; a package that held one would hand it to every bench.
  if(file MATCHES "\\.key")
    message(FATAL_ERROR "A key file is in the package: ${file}")
  endif()
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${ZIP} --format=zip ${NAME}
  WORKING_DIRECTORY ${stage} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "zip failed")
endif()

if(NOT MAKENSIS)
  message(FATAL_ERROR "makensis is missing (Debian package nsis)")
endif()
# The uninstaller removes exactly the files installed, so a key file the operator put into the
# folder stays, and with it the folder.
set(installs "")
set(removals "")
set(folders "")
foreach(file ${files})
  get_filename_component(dir ${file} DIRECTORY)
  string(REPLACE "/" "\\" windows_file "${file}")
  string(REPLACE "/" "\\" windows_dir "${dir}")
  if(dir AND NOT dir IN_LIST folders)
    list(APPEND folders ${dir})
  endif()
  if(dir)
    string(APPEND installs "SetOutPath \"$INSTDIR\\${windows_dir}\"\n")
  else()
    string(APPEND installs "SetOutPath \"$INSTDIR\"\n")
  endif()
  string(APPEND installs "File \"${folder}/${file}\"\n")
  string(APPEND removals "Delete \"$INSTDIR\\${windows_file}\"\n")
endforeach()
list(SORT folders ORDER DESCENDING)
foreach(dir ${folders})
  string(REPLACE "/" "\\" windows_dir "${dir}")
  string(APPEND removals "RMDir \"$INSTDIR\\${windows_dir}\"\n")
endforeach()
file(WRITE ${stage}/install-files.nsh "${installs}")
file(WRITE ${stage}/uninstall-files.nsh "${removals}")
execute_process(COMMAND ${MAKENSIS} -V2 -NOCD
    -DVERSION=${VERSION} -DOUTFILE=${SETUP} -DICON=${ICON} -DSTAGE=${stage} ${SCRIPT}
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "makensis failed")
endif()
