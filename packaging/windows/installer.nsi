; The per-user installer of one role, built by scripts/release.sh with
; makensis in a folder that holds this script, the program folder (payload\),
; files.nsh (the payload's files and folders, generated) and uninstaller.sh
; (signs the uninstaller when the release is signed). Defines: VERSION,
; NUMERIC (a.b.c.d), ROLE, ROLE_TITLE, SIZE_KB, OUTFILE.
;
; No administrator rights: everything goes into the user's own profile and
; registry. Two roles are two products (folder, shortcut, uninstall entry),
; so they install beside each other. The same bytes on every build: a fixed
; compressor, no file dates, the version resource from the defines only.
Unicode true
Target amd64-unicode
SetCompressor /SOLID /FINAL lzma
SetDatablockOptimize on
SetDateSave off
CRCCheck on
RequestExecutionLevel user
ManifestDPIAware true
ManifestSupportedOS {8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}

!include "files.nsh"

!define PRODUCT "QIV Signer ${ROLE_TITLE}"
!define PUBLISHER "QIV Market"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define DATA_FOLDER "%LOCALAPPDATA%\QivMarket\Signer"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${NUMERIC}"
VIFileVersion "${NUMERIC}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (c) 2026 The QIV Signer developers (MIT licence)"

; The uninstaller is signed (or given its published signature) before it is
; packed into the setup.
!uninstfinalize 'bash ./uninstaller.sh "%1"' = 0

!include MUI2.nsh
!define MUI_ICON "vellum.ico"
!define MUI_UNICON "vellum.ico"
!define MUI_ABORTWARNING

!define MUI_WELCOMEPAGE_TEXT "This installs ${PRODUCT} ${VERSION} for your Windows account only, in$\r$\n$\r$\n$INSTDIR$\r$\n$\r$\nNo administrator rights are needed. If an earlier version is installed there, it is replaced; your identity is kept.$\r$\n$\r$\nClose ${PRODUCT} before you continue."
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "payload\LICENSE.txt"
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\vellum.exe"
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "${PRODUCT} was removed"
!define MUI_FINISHPAGE_TEXT "The program folder, its Start menu shortcut and its entry in the installed programs were removed.$\r$\n$\r$\nYour identity and your other data were NOT removed: they stay in your Windows profile (${DATA_FOLDER}), where the program finds them again if you install it later. Keep your recovery backup."
!insertmacro MUI_UNPAGE_FINISH

!insertmacro MUI_LANGUAGE "English"

; Fails while a program of this folder runs: its file cannot be opened for
; writing then. Interactive: the user is asked to close it; silent: the
; setup ends with exit code 2 and leaves the installed files as they were.
Function checkNotRunning
    StrCpy $1 "vellum.exe"
    Call checkFileFree
    StrCpy $1 "vellum-cli.exe"
    Call checkFileFree
FunctionEnd

Function checkFileFree
retry:
    IfFileExists "$INSTDIR\$1" 0 free
    ClearErrors
    FileOpen $0 "$INSTDIR\$1" a
    IfErrors busy
    FileClose $0
    Goto free
busy:
    IfSilent 0 ask
    SetErrorLevel 2
    Quit
ask:
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCT} is running from$\r$\n$INSTDIR$\r$\n$\r$\nClose it (and any vellum-cli in a console), then choose Retry." IDRETRY retry
    SetErrorLevel 2
    Quit
free:
FunctionEnd

Section "Install"
    Call checkNotRunning
    ; What earlier releases installed and this one does not.
    Delete "$INSTDIR\styles\qwindowsvistastyle.dll"
    RMDir "$INSTDIR\styles"
    SetOutPath "$INSTDIR"
    !insertmacro QIV_INSTALL_FILES
    WriteUninstaller "$INSTDIR\uninstall.exe"
    SetOutPath "$INSTDIR"
    CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\vellum.exe" "" "$INSTDIR\vellum.exe" 0 \
        SW_SHOWNORMAL "" "Offline signer for QIV marketplace escrows (${ROLE})"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\vellum.exe,0"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Removes what the setup installed, and nothing else: no file it did not
; put there, and never the identity store or other data in the profile.
Section "Uninstall"
    !insertmacro QIV_UNINSTALL_FILES
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
