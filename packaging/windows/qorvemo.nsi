; The Windows installer of qor.vemo Configurator: per user, without administrator rights, into
; %LOCALAPPDATA%\Programs\qorvemo, with an uninstaller in Add/Remove Programs. Built by
; packaging/windows/CMakeLists.txt:
;   makensis -DVERSION=0.1.0 -DVERSION_4=0.1.0.0 -DPRODUCT=... -DPUBLISHER=... -DCOPYRIGHT=...
;            -DPROGRAMS=programs.nsh -DSCENARIOS=scenarios -DICON=qorvemo.ico
;            -DOUTFILE=qorvemo-setup-0.1.0.exe qorvemo.nsi
; PROGRAMS defines the macros QV_INSTALL_PROGRAMS and QV_REMOVE_PROGRAMS for the programs the
; build made, and QV_WINDOW (the window's file name) when the window is one of them.
; tools/qv.sh windows installs and uninstalls it silently under Wine
; (packaging/windows/check-installer.sh).

Unicode true
; The programs are 64-bit, so is the installer: it runs wherever they do, also under a Wine
; without its 32-bit half.
Target amd64-unicode
SetCompressor /SOLID lzma

!include MUI2.nsh
!include FileFunc.nsh
!include "${PROGRAMS}"

; Add/Remove Programs reads the current user's own list for a per-user installation.
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\qorvemo"
!define START_MENU_ENTRY "$SMPROGRAMS\${PRODUCT}.lnk"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
BrandingText "${PRODUCT} ${VERSION}"
InstallDir "$LOCALAPPDATA\Programs\qorvemo"
; An update goes where the last installation went.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ManifestDPIAware true
ManifestSupportedOS all

VIProductVersion "${VERSION_4}"
VIFileVersion "${VERSION_4}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${COPYRIGHT}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!ifdef QV_WINDOW
  !define MUI_FINISHPAGE_RUN "$INSTDIR\${QV_WINDOW}"
  !define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT}"
  !insertmacro MUI_PAGE_FINISH
!endif
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section "${PRODUCT}"
  SetOutPath "$INSTDIR"
  !insertmacro QV_INSTALL_PROGRAMS
  ; The simulator's training scenarios, for qorvemo-sim on a Linux machine or a colleague's.
  SetOutPath "$INSTDIR\scenarios"
  File "${SCENARIOS}/*.json"
  File "${SCENARIOS}/README.md"
  ; The plan of site.json: its profile and image beside it.
  SetOutPath "$INSTDIR\scenarios\site"
  File "${SCENARIOS}/site/*.*"
  ; The plan of site-broadcast.json.
  SetOutPath "$INSTDIR\scenarios\site-broadcast"
  File "${SCENARIOS}/site-broadcast/*.*"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  !ifdef QV_WINDOW
    CreateShortcut "${START_MENU_ENTRY}" "$INSTDIR\${QV_WINDOW}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${QV_WINDOW},0"
  !else
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\qorvemo.exe,0"
  !endif
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ; In KiB, as Add/Remove Programs shows it.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; Removes what the installer put there: the programs, the scenarios folder (the installer's
; own), the Start menu entry and the registry key. Other files in a folder the user chose stay,
; and so does the folder then.
Section "Uninstall"
  !insertmacro QV_REMOVE_PROGRAMS
  RMDir /r "$INSTDIR\scenarios"
  Delete "${START_MENU_ENTRY}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd
