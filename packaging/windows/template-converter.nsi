; The Windows installer: both programs in one folder, a Start-menu entry,
; .ptm files opening in the window, the folder on the user's PATH (a choice),
; and an uninstaller; per user, without administrator rights. Made by
; scripts/package-windows (makensis reads the icon from this folder):
;   makensis -DVERSION=1.0 -DPUBLISHER=<name> -DSTAGE=<folder with the .exe files>
;            -DOUTFILE=<setup.exe>
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "Sections.nsh"
!include "WinMessages.nsh"

!define NAME "Template converter"
!define PROGID "TemplateConverter.Template"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\TemplateConverter"
; The window's class (win/control_ids.h).
!define WINDOW_CLASS "TtplMain"

Name "${NAME}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\${NAME}"
InstallDirRegKey HKCU "Software\${NAME}" "InstallDir"
VIProductVersion "${VERSION}.0.0"
VIAddVersionKey "ProductName" "${NAME}"
VIAddVersionKey "FileDescription" "${NAME} setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "LegalCopyright" "2026 ${PUBLISHER}"
BrandingText "${NAME} ${VERSION}"

!define MUI_ICON "template-converter.ico"
!define MUI_UNICON "template-converter.ico"
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\template-converter.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${NAME}"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Files in use cannot be replaced or removed: an open window is asked to
; close first. A silent run cannot ask, and fails (exit code 2) instead.
!macro CloseRunningWindow
    ${Do}
        FindWindow $0 "${WINDOW_CLASS}"
        ${If} $0 == 0
            ${Break}
        ${EndIf}
        ${If} ${Cmd} `MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
                "${NAME} is running. Close its window, then choose Retry." /SD IDCANCEL IDCANCEL`
            SetErrorLevel 2 ; "aborted", for the uninstaller as for the installer
            Abort "${NAME} is running: close it and try again."
        ${EndIf}
    ${Loop}
!macroend

; Programs started from now on see the new PATH.
!macro AnnounceEnvironment
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
!macroend

; PATH as one string: NSIS holds at most ${NSIS_MAX_STRLEN} characters, and a
; longer PATH is left alone rather than cut. $1 = the folder; gives $0 =
; PATH, $2 = PATH without its first entry equal to the folder (the rest
; exactly as it was), $3 = 1 when there was one, 2 when it was the last,
; $4 = the value's type (0 when there is none), $5 = 1 when PATH could be
; read whole.
!macro PathScan un
Function ${un}PathScan
    StrCpy $0 ""
    StrCpy $2 ""
    StrCpy $3 0
    StrCpy $5 1
    ; RRF_RT_ANY | RRF_NOEXPAND: the size and type of the value as stored.
    System::Call 'advapi32::RegGetValueW(p 0x80000001, w "Environment", w "Path", \
        i 0x1000ffff, *i 0 r4, p 0, *i 0 r6) i .r7'
    ${If} $7 == 2 ; ERROR_FILE_NOT_FOUND
        StrCpy $4 0
        Return
    ${ElseIf} $7 != 0
        StrCpy $5 0
        Return
    ${EndIf}
    ; In characters, with room for ";" and the folder.
    IntOp $6 $6 / 2
    StrLen $9 $1
    IntOp $6 $6 + $9
    ${If} $6 >= ${NSIS_MAX_STRLEN}
    ${OrIf} $4 < 1
    ${OrIf} $4 > 2 ; REG_SZ or REG_EXPAND_SZ, nothing else
        StrCpy $5 0
        Return
    ${EndIf}
    ClearErrors
    ReadRegStr $0 HKCU "Environment" "Path"
    ${If} ${Errors}
        StrCpy $5 0
        Return
    ${EndIf}
    ; Entry by entry, joined again with ";" (empty entries kept).
    StrCpy $6 0 ; where the entry starts
    StrCpy $7 0 ; where the scan is
    StrCpy $8 0 ; entries kept so far
    ${Do}
        StrCpy $9 $0 1 $7
        ${If} $9 == ";"
        ${OrIf} $9 == ""
            IntOp $9 $7 - $6
            StrCpy $9 $0 $9 $6
            ; Case does not matter, as in Windows paths.
            ${If} $9 == "$1\"
                StrCpy $9 $1
            ${EndIf}
            ${If} $3 == 0
            ${AndIf} $9 == $1
                StrCpy $3 1
                StrCpy $9 $0 1 $7
                ${If} $9 == ""
                    StrCpy $3 2
                ${EndIf}
            ${Else}
                ${If} $8 > 0
                    StrCpy $2 "$2;"
                ${EndIf}
                StrCpy $2 "$2$9"
                IntOp $8 $8 + 1
            ${EndIf}
            StrCpy $9 $0 1 $7
            ${If} $9 == ""
                ${Break}
            ${EndIf}
            IntOp $6 $7 + 1
        ${EndIf}
        IntOp $7 $7 + 1
    ${Loop}
FunctionEnd

; Takes off the entry this installer added, if any, and forgets it.
Function ${un}PathRemove
    ReadRegDWORD $R2 HKCU "Software\${NAME}" "PathAdded"
    ${If} $R2 < 1
        Return
    ${EndIf}
    StrCpy $1 "$INSTDIR"
    Call ${un}PathScan
    ReadRegDWORD $R3 HKCU "Software\${NAME}" "PathCreated"
    ${If} $5 == 0
        DetailPrint "PATH is too long to change here: take $INSTDIR off it yourself."
        Return
    ${EndIf}
    ${If} $3 != 0
        ${If} $3 == 2
        ${AndIf} $R2 == 2
            StrCpy $2 "$2;"
        ${EndIf}
        ${If} $2 == ""
        ${AndIf} $R3 == 1
            DeleteRegValue HKCU "Environment" "Path"
        ${ElseIf} $4 == 1
            WriteRegStr HKCU "Environment" "Path" "$2"
        ${Else}
            WriteRegExpandStr HKCU "Environment" "Path" "$2"
        ${EndIf}
        !insertmacro AnnounceEnvironment
    ${EndIf}
    DeleteRegValue HKCU "Software\${NAME}" "PathAdded"
    DeleteRegValue HKCU "Software\${NAME}" "PathCreated"
FunctionEnd
!macroend
!insertmacro PathScan ""
!insertmacro PathScan "un."

Section "${NAME}" SectionProgram
    SectionIn RO
    SetShellVarContext current
    !insertmacro CloseRunningWindow
    SetOutPath "$INSTDIR"
    File "${STAGE}/template-converter.exe"
    File "${STAGE}/ptm-convert.exe"
    WriteUninstaller "$INSTDIR\Uninstall.exe"
    CreateShortcut "$SMPROGRAMS\${NAME}.lnk" "$INSTDIR\template-converter.exe"

    ; The user's own classes: no administrator needed. "--" so that a name
    ; starting with a dash is never read as an option.
    WriteRegStr HKCU "Software\Classes\.ptm" "" "${PROGID}"
    WriteRegStr HKCU "Software\Classes\.ptm\OpenWithProgids" "${PROGID}" ""
    WriteRegStr HKCU "Software\Classes\${PROGID}" "" "Movie catalogue template"
    WriteRegStr HKCU "Software\Classes\${PROGID}\DefaultIcon" "" "$INSTDIR\template-converter.exe,0"
    WriteRegStr HKCU "Software\Classes\${PROGID}\shell\open\command" "" '"$INSTDIR\template-converter.exe" -- "%1"'

    WriteRegStr HKCU "Software\${NAME}" "InstallDir" "$INSTDIR"
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\template-converter.exe,0"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    ; The shell shows the new icon and command without a restart.
    System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd

; "ptm-convert" in a new command prompt. Appended only when missing, and
; taken off at uninstall only when this installer put it there.
Section "Add to PATH (ptm-convert in a command prompt)" SectionPath
    StrCpy $1 "$INSTDIR"
    Call PathScan
    ${If} $5 == 0
        DetailPrint "PATH is too long to change here: add $INSTDIR to it yourself."
    ${ElseIf} $3 == 0
        ; 2: after a separator PATH ended with, which the uninstall keeps.
        StrCpy $2 "$0;$INSTDIR"
        StrCpy $3 1
        StrCpy $6 $0 1 -1
        ${If} $0 == ""
            StrCpy $2 "$INSTDIR"
        ${ElseIf} $6 == ";"
            StrCpy $2 "$0$INSTDIR"
            StrCpy $3 2
        ${EndIf}
        ${If} $4 == 0
            WriteRegDWORD HKCU "Software\${NAME}" "PathCreated" 1
        ${EndIf}
        ${If} $4 == 1 ; REG_SZ stays REG_SZ
            WriteRegStr HKCU "Environment" "Path" $2
        ${Else}
            WriteRegExpandStr HKCU "Environment" "Path" $2
        ${EndIf}
        WriteRegDWORD HKCU "Software\${NAME}" "PathAdded" $3
        !insertmacro AnnounceEnvironment
    ${EndIf}
SectionEnd

; Unticked (or /NOPATH) on a later install: what an earlier one added goes.
Section "-PathUnticked"
    ${IfNot} ${SectionIsSelected} ${SectionPath}
        Call PathRemove
    ${EndIf}
SectionEnd

Function .onInit
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/NOPATH" $1
    ${IfNot} ${Errors}
        !insertmacro UnselectSection ${SectionPath}
    ${EndIf}
FunctionEnd

Section "Uninstall"
    SetShellVarContext current
    !insertmacro CloseRunningWindow

    Call un.PathRemove
    Delete "$INSTDIR\template-converter.exe"
    Delete "$INSTDIR\ptm-convert.exe"
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"
    Delete "$SMPROGRAMS\${NAME}.lnk"

    ; .ptm stays with another program that took it over since.
    ReadRegStr $0 HKCU "Software\Classes\.ptm" ""
    StrCmp $0 "${PROGID}" 0 +2
        DeleteRegValue HKCU "Software\Classes\.ptm" ""
    DeleteRegValue HKCU "Software\Classes\.ptm\OpenWithProgids" "${PROGID}"
    DeleteRegKey /ifempty HKCU "Software\Classes\.ptm\OpenWithProgids"
    DeleteRegKey /ifempty HKCU "Software\Classes\.ptm"
    DeleteRegKey HKCU "Software\Classes\${PROGID}"
    DeleteRegKey HKCU "Software\${NAME}"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
    System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd
