; Vorlentix setup for 64-bit Windows. makensis gets from the build:
;   VERSION, BUILD, OUT_FILE, CLI_EXE, KEEPER_EXE and, where the build has the Windows
;   program, PROGRAM_EXE.
; Silent install: /S (and /D=folder); silent uninstall: uninstall.exe /S.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestSupportedOS all

!include "MUI2.nsh"
!include "LogicLib.nsh"

!define PRODUCT "Vorlentix"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Vorlentix"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUT_FILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"
; The uninstaller's log is open: it says which hosts lines stay.
ShowUninstDetails show
VIProductVersion "${VERSION}.0.${BUILD}"
VIAddVersionKey /LANG=1049 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1049 "FileDescription" "Установка ${PRODUCT}"
VIAddVersionKey /LANG=1049 "FileVersion" "${VERSION}.0.${BUILD}"
VIAddVersionKey /LANG=1049 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "LegalCopyright" "${PRODUCT}"

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Russian"

; The shortcut asks Windows to start the program elevated, so that with UAC its first
; start gives the consent prompt instead of the program's refusal: the "run as
; administrator" flag of the shell link, SLDF_RUNAS_USER (0x2000) in the LinkFlags of the
; header, which is bit 0x20 of the file's byte 0x15.
!macro ShortcutRunsAsAdministrator LINK
  Push $0
  Push $1
  ClearErrors
  FileOpen $0 "${LINK}" a
  ${IfNot} ${Errors}
    FileSeek $0 0x15 SET
    FileReadByte $0 $1
    IntOp $1 $1 | 0x20
    FileSeek $0 0x15 SET
    FileWriteByte $0 $1
    FileClose $0
  ${EndIf}
  Pop $1
  Pop $0
!macroend

Function .onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Section "Vorlentix"
  ; The keeper program runs first from the setup's own temporary folder: nothing in the
  ; install folder is run before that folder is the administrators'.
  InitPluginsDir
  File "/oname=$PLUGINSDIR\vorlentix-keeper.exe" "${KEEPER_EXE}"
  ; Any folder, also one given with /D=, gets the access list Program Files has before a
  ; file is put in it: a folder made under a drive's root would let every user replace
  ; the LocalSystem service's program or plant a DLL beside it. What it holds already
  ; (an older version) is given that list too.
  ; A DLL found there (the program brings none) would be loaded into the service in place
  ; of a system one: the keeper refuses such a folder with code 3.
  nsExec::ExecToLog '"$PLUGINSDIR\vorlentix-keeper.exe" --secure-folder "$INSTDIR"'
  Pop $0
  ${If} $0 == 3
    MessageBox MB_OK|MB_ICONSTOP \
      "В папке $INSTDIR лежат библиотеки (DLL), которых программа не ставит.$\r$\nУдалите их или выберите другую папку." \
      /SD IDOK
    SetErrorLevel 2
    Abort
  ${ElseIf} $0 != 0
    MessageBox MB_OK|MB_ICONSTOP \
      "Не удалось закрыть папку $INSTDIR от изменений обычных пользователей (код $0).$\r$\nВыберите другую папку." \
      /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}
  ; Over an older version: its keeper runs from the file about to be replaced.
  nsExec::ExecToLog '"$PLUGINSDIR\vorlentix-keeper.exe" --stop'
  Pop $0
  SetOutPath "$INSTDIR"
  File "/oname=vorlentix-cli.exe" "${CLI_EXE}"
  File "/oname=vorlentix-keeper.exe" "${KEEPER_EXE}"
!ifdef PROGRAM_EXE
  File "/oname=Vorlentix.exe" "${PROGRAM_EXE}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\Vorlentix.exe"
  !insertmacro ShortcutRunsAsAdministrator "$SMPROGRAMS\${PRODUCT}.lnk"
!endif
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The entry in the system's list of programs.
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "URLInfoAbout" "https://vorlentix.example/"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
!ifdef PROGRAM_EXE
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Vorlentix.exe"
!endif
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

  ; The keeper (LocalSystem, started with the system) ends temporary blocks on time while
  ; no window runs. Without it the window still ends them at its minute tick.
  nsExec::ExecToLog '"$INSTDIR\vorlentix-keeper.exe" --install'
  Pop $0
  ${If} $0 != 0
    MessageBox MB_OK|MB_ICONEXCLAMATION \
      "Не удалось установить службу Vorlentix (код $0).$\r$\nВременные блокировки будут сниматься, только пока открыто окно программы." \
      /SD IDOK
    SetErrorLevel 1
  ${EndIf}
SectionEnd

Section "Uninstall"
  ; The program's lines leave the hosts file first, while the tool is still here; the
  ; user's own lines stay, and so do the blocks the file held before the program came; the
  ; tool says which in the log (in the ANSI code page, which is what the log shows). If
  ; that fails the files stay too, so it can be tried again.
  nsExec::ExecToLog '"$INSTDIR\vorlentix-cli.exe" uninstall-hosts --ansi'
  Pop $0
  ${If} $0 != 0
    MessageBox MB_OKCANCEL|MB_ICONEXCLAMATION \
      "Не удалось убрать строки программы из файла hosts (код $0).$\r$\nУдалить программу всё равно?" \
      /SD IDCANCEL IDOK removeFiles
    SetErrorLevel 1
    Abort
  ${EndIf}
removeFiles:
  ; The keeper goes before its file: stopped, and no service left behind.
  ${If} ${FileExists} "$INSTDIR\vorlentix-keeper.exe"
    nsExec::ExecToLog '"$INSTDIR\vorlentix-keeper.exe" --uninstall'
    Pop $0
    ${If} $0 != 0
      MessageBox MB_OK|MB_ICONSTOP "Не удалось остановить и удалить службу Vorlentix (код $0)." /SD IDOK
      SetErrorLevel 1
      Abort
    ${EndIf}
  ${Else}
    ; Its file is gone already: only its entry is left to remove.
    nsExec::ExecToLog '"$SYSDIR\sc.exe" delete VorlentixKeeper'
    Pop $0
  ${EndIf}
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$INSTDIR\Vorlentix.exe"
  Delete "$INSTDIR\vorlentix-cli.exe"
  Delete "$INSTDIR\vorlentix-keeper.exe"
  ; What the program writes beside itself: the list and the update hand-over.
  Delete "$INSTDIR\SiteList.dat"
  ; The lock files of the list's writers, and those of earlier versions.
  Delete "$INSTDIR\vorlentix-writer.lock"
  Delete "$INSTDIR\vorlentix-window.lock"
  Delete "$INSTDIR\vorlentix.lock"
  Delete "$INSTDIR\vorlentix.window.lock"
  Delete "$INSTDIR\Update.exe"
  Delete "$INSTDIR\update.bat"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
