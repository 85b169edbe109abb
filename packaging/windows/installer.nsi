; The Windows installer: makensis -DVERSION= -DOUTFILE= -DICON= -DSTAGE= [-DSIGN=] installer.nsi
; STAGE holds install-files.nsh and uninstall-files.nsh, made by cmake/windows-package.cmake.
; SIGN, a command that signs the file it is given, signs the uninstaller before it is packed into
; the installer, then the installer itself.
; A 64-bit installer for a 64-bit tool: it installs into the 64-bit Program Files and registry.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!ifdef SIGN
    !uninstfinalize '"${SIGN}" "%1"' = 0
    !finalize '"${SIGN}" "%1"' = 0
!endif

!include MUI2.nsh
!include nsDialogs.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!define PRODUCT "Tovaro 5816K Certificate Tool"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\TovaroCertTool"
!define KEY_NAME "Tovaro_5816K.key.encrypted"
; A silent install refuses a /KEY= that is no file it can read with this exit code, and installs
; nothing.
!define EXIT_NO_KEY 3

; The key file to copy beside the executable: from the key page, or /KEY=path; none when empty.
Var KeyFile
Var KeyField
Var FinishText
; The folder the installer was started in: a relative key path is taken from there.
Var StartFolder

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Tovaro Cert Tool"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "Tovaro Tool Team"
VIProductVersion "${VERSION}.0.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "Tovaro"
VIAddVersionKey "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Tovaro Tool Team"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
; No "Run" box: started from here the tool would be the elevated installer's child and run as
; administrator, and stock NSIS has no sure way to start it as the user. The Start menu has it.
!define MUI_FINISHPAGE_TEXT "$FinishText"
!insertmacro MUI_PAGE_DIRECTORY
Page custom KeyPage KeyPageLeave
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Makes KeyFile a full path, a relative one taken from the starting folder (SetOutPath and file
; dialogs move the working folder); sets $0 to 1 when it names a file this account can read, to 0
; for a folder, a device, a file it may not read or one that is not there.
Function CheckKeyFile
    StrCpy $0 0
    System::Call 'kernel32::GetCurrentDirectoryW(i ${NSIS_MAX_STRLEN}, t .r1) i .r2'
    StrCpy $3 $StartFolder
    System::Call 'kernel32::SetCurrentDirectoryW(t r3) i .r2'
    ; Through registers, as a file name may hold what would end a quoted argument of Call.
    StrCpy $3 $KeyFile
    System::Call 'kernel32::GetFullPathNameW(t r3, i ${NSIS_MAX_STRLEN}, t .r4, p 0) i .r5'
    System::Call 'kernel32::SetCurrentDirectoryW(t r1) i .r2'
    ${If} $KeyFile == ""
    ${OrIf} $5 = 0
    ${OrIf} $5 >= ${NSIS_MAX_STRLEN}
        Return
    ${EndIf}
    StrCpy $KeyFile $4
    System::Call 'kernel32::GetFileAttributesW(t r4) i .r5'
    ; INVALID_FILE_ATTRIBUTES or FILE_ATTRIBUTE_DIRECTORY
    IntOp $6 $5 & 0x10
    ${If} $5 = -1
    ${OrIf} $6 <> 0
        Return
    ${EndIf}
    ; GENERIC_READ with FILE_SHARE_READ, OPEN_EXISTING: the open the copy makes.
    System::Call 'kernel32::CreateFileW(t r4, i 0x80000000, i 1, p 0, i 3, i 0x80, p 0) p .r5'
    ${If} $5 P= -1
        Return
    ${EndIf}
    ; FILE_TYPE_DISK: not a device such as NUL or COM1.
    System::Call 'kernel32::GetFileType(p r5) i .r6'
    System::Call 'kernel32::CloseHandle(p r5)'
    ${If} $6 = 1
        StrCpy $0 1
    ${EndIf}
FunctionEnd

; Sets KeyFile to the value of /KEY= among the installer's arguments, split as Windows splits
; them, so that both /KEY="C:\Keys\a key" and "/KEY=C:\Keys\a key" count; sets the error flag
; when there is none. (GetOptions would not see the second form, and install without the key.)
Function KeyOption
    StrCpy $KeyFile ""
    ; Through a register: the quotes in the command line would end a quoted argument of Call.
    StrCpy $0 $CMDLINE
    System::Call 'shell32::CommandLineToArgvW(t r0, *i .r1) p .r2'
    StrCpy $5 0
    ${If} $2 P<> 0
        StrCpy $3 1
        ${DoWhile} $3 < $1
            IntPtrOp $4 $3 * ${NSIS_PTR_SIZE}
            IntPtrOp $4 $4 + $2
            System::Call '*$4(p .r6)'
            System::Call 'kernel32::lstrcpynW(t .r7, p r6, i ${NSIS_MAX_STRLEN})'
            StrCpy $6 $7 5
            ${If} $6 == "/KEY="
                StrCpy $KeyFile $7 "" 5
                ; Quotes that reach us whole: no file name holds one.
                StrCpy $6 $KeyFile 1
                StrCpy $8 $KeyFile "" -1
                ${If} $6 == '"'
                ${AndIf} $8 == '"'
                    StrCpy $KeyFile $KeyFile -1 1
                ${EndIf}
                StrCpy $5 1
                ${ExitDo}
            ${EndIf}
            IntOp $3 $3 + 1
        ${Loop}
        System::Call 'kernel32::LocalFree(p r2)'
    ${EndIf}
    ClearErrors
    ${If} $5 = 0
        SetErrors
    ${EndIf}
FunctionEnd

Function .onInit
    System::Call 'kernel32::GetCurrentDirectoryW(i ${NSIS_MAX_STRLEN}, t .r0) i .r1'
    StrCpy $StartFolder $0
    Call KeyOption
    ${If} ${Errors}
        Return
    ${EndIf}
    Call CheckKeyFile
    ; Deployed without a window: a key that is not there is the deployment's mistake, and a
    ; bench without its key must not pass for installed. The key page shows the full path.
    ${If} ${Silent}
    ${AndIf} $0 <> 1
        SetErrorLevel ${EXIT_NO_KEY}
        Quit
    ${EndIf}
FunctionEnd

Function KeyPage
    !insertmacro MUI_HEADER_TEXT "Key file" "The key file the tool sends to each device (optional)"
    nsDialogs::Create 1018
    Pop $0
    ${NSD_CreateLabel} 0 0 100% 40u "The tool sends the key file ${KEY_NAME}, which lies beside tovaro-cert-tool.exe in $INSTDIR. Pick yours here and the installer copies it there under that name.$\r$\n$\r$\nLeave the field empty to copy it there later yourself (that needs administrator rights)."
    Pop $0
    ${NSD_CreateLabel} 0 48u 100% 10u "Key file:"
    Pop $0
    ${NSD_CreateFileRequest} 0 60u 235u 13u "$KeyFile"
    Pop $KeyField
    ${NSD_CreateBrowseButton} 240u 59u 60u 15u "Browse..."
    Pop $0
    ${NSD_OnClick} $0 KeyBrowse
    nsDialogs::Show
FunctionEnd

Function KeyBrowse
    ${NSD_GetText} $KeyField $0
    nsDialogs::SelectFileDialog open "$0" "Key files (*.key.encrypted)|*.key.encrypted|All files (*.*)|*.*"
    Pop $0
    ${If} $0 != ""
        ${NSD_SetText} $KeyField $0
    ${EndIf}
FunctionEnd

Function KeyPageLeave
    ${NSD_GetText} $KeyField $KeyFile
    ${If} $KeyFile != ""
        Call CheckKeyFile
        ${NSD_SetText} $KeyField $KeyFile
        ${If} $0 <> 1
            MessageBox MB_OK|MB_ICONEXCLAMATION "$KeyFile is not a file that can be read.$\r$\n$\r$\nPick the key file, or leave the field empty to install without it."
            Abort
        ${EndIf}
    ${EndIf}
FunctionEnd

Section "Install"
    SetShellVarContext all
    !include "${STAGE}/install-files.nsh"
    SetOutPath "$INSTDIR"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    StrCpy $FinishText "The tool sends the key file ${KEY_NAME} that lies in $INSTDIR, beside tovaro-cert-tool.exe. No key file was picked: copy yours there."
    ; The one already there, picked again, is in place.
    ${If} $KeyFile != ""
    ${AndIf} $KeyFile != "$INSTDIR\${KEY_NAME}"
        ; A read-only key left by an earlier install would refuse the copy, and pass it on.
        SetFileAttributes "$INSTDIR\${KEY_NAME}" NORMAL
        ; Through registers, as a file name may hold what would end a quoted argument of Call.
        StrCpy $1 $KeyFile
        StrCpy $2 "$INSTDIR\${KEY_NAME}"
        System::Call 'kernel32::CopyFileW(t r1, t r2, i 0) i .r0'
        SetFileAttributes "$INSTDIR\${KEY_NAME}" NORMAL
        ${If} $0 = 0
            DetailPrint "Could not copy the key file $KeyFile"
            SetErrorLevel ${EXIT_NO_KEY}
            StrCpy $FinishText "The key file $KeyFile could not be copied into $INSTDIR: copy it there as ${KEY_NAME}."
        ${Else}
            DetailPrint "Key file: $INSTDIR\${KEY_NAME}"
            StrCpy $FinishText "The key file is in place: $INSTDIR\${KEY_NAME}, beside tovaro-cert-tool.exe."
        ${EndIf}
    ${ElseIf} $KeyFile != ""
        StrCpy $FinishText "The key file is in place: $INSTDIR\${KEY_NAME}, beside tovaro-cert-tool.exe."
    ${EndIf}
    StrCpy $FinishText "$FinishText$\r$\n$\r$\nStart the tool from the Start menu: ${PRODUCT}."
    CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\tovaro-cert-tool.exe" "" \
        "$INSTDIR\tovaro-cert-tool.exe" 0
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Tovaro"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tovaro-cert-tool.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
    ; In KB, as Settings > Apps shows it: the folder as installed, key and uninstaller included.
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    IntFmt $0 "0x%08X" $0
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

; Only what was installed goes: the key file the operator copied in stays, and so does the folder
; that holds it.
Section "Uninstall"
    SetShellVarContext all
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    !include "${STAGE}/uninstall-files.nsh"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
