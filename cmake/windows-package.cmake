# cmake -DBUILD= -DNAME= -DZIP= -DSETUP= -DVERSION= -DICON= -DMAKENSIS= -DSCRIPT= -DSIGN=
#   [-DSTAGE=] -P this
# Stages the installed folder, zips it and builds the installer from the same files. With the
# environment's TOVARO_SIGN_PFX set, SIGN (packaging/windows/sign.sh) signs the executable before
# it is packed, and makensis has it sign the uninstaller and the installer.
cmake_minimum_required(VERSION 3.16)
if(NOT STAGE)
  set(stage ${BUILD}/windows-stage)
else()
  set(stage ${STAGE})
endif()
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

set(signing "")
if(NOT "$ENV{TOVARO_SIGN_PFX}" STREQUAL "")
  # Signed after the install step's strip, which would break the signature.
  execute_process(COMMAND ${SIGN} ${folder}/tovaro-cert-tool.exe RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "signing tovaro-cert-tool.exe failed")
  endif()
  set(signing -DSIGN=${SIGN})
endif()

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
    -DVERSION=${VERSION} -DOUTFILE=${SETUP} -DICON=${ICON} -DSTAGE=${stage} ${signing} ${SCRIPT}
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "makensis failed")
endif()
