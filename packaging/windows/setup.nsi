; Vorlentix setup for 64-bit Windows. makensis gets from the build:
;   VERSION, BUILD, OUT_FILE, CLI_EXE, KEEPER_EXE, POLICIES (the Group Policy template's
;   folder) and, where the build has the Windows program, PROGRAM_EXE.
; Silent install: /S (and /D=folder); silent uninstall: uninstall.exe /S (keeps the list of
; sites, SiteList.dat).
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestSupportedOS all

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "nsDialogs.nsh"

!define PRODUCT "Vorlentix"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Vorlentix"
; The running program's main window, found by its class even while it is hidden to the
; tray, and the message it answers by ending at once without writing anything
; (MainWindow::kEndRequest, WM_APP + 16).
!define WINDOW_CLASS "Vorlentix.MainWindow"
!define END_REQUEST 0x8010
!define SYNCHRONIZE 0x00100000

; Ticked on the uninstaller's page: SiteList.dat goes too. Silent uninstalls keep it.
Var RemoveList
Var RemoveListBox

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
UninstPage custom un.siteListPage un.siteListPageLeave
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

; A running program would write the hosts file and its list again after the setup or the
; uninstaller changed them (it reads both only at its start): it is asked to end, and
; waited for up to 10 seconds; one that does not end stops the setup, which says so.
!macro CloseRunningProgram UN WHAT
Function ${UN}closeRunningProgram
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  ; One window per session; a second one here would be another session's, which FindWindow
  ; does not see. The count only guards against a window that keeps coming back.
  ${For} $4 1 5
    FindWindow $0 "${WINDOW_CLASS}"
    ${If} $0 == 0
      ${Break}
    ${EndIf}
    System::Call 'user32::GetWindowThreadProcessId(p r0, *i .r1) i'
    System::Call 'kernel32::OpenProcess(i ${SYNCHRONIZE}, i 0, i r1) p .r2'
    System::Call 'user32::PostMessageW(p r0, i ${END_REQUEST}, p 0, p 0) i'
    ; Ended is the process gone (it may still be closing its files after its window went),
    ; or, where the process cannot be opened, the window gone.
    StrCpy $1 1
    ${For} $3 1 100
      ${If} $2 != 0
        System::Call 'kernel32::WaitForSingleObject(p r2, i 100) i .r1'
        ${If} $1 == 0
          ${Break}
        ${EndIf}
        StrCpy $1 1
      ${Else}
        System::Call 'user32::IsWindow(p r0) i .r1'
        ${If} $1 == 0
          ${Break}
        ${EndIf}
        Sleep 100
      ${EndIf}
    ${Next}
    ${If} $2 != 0
      System::Call 'kernel32::CloseHandle(p r2)'
    ${EndIf}
    ${If} $1 != 0
      MessageBox MB_OK|MB_ICONSTOP \
        "Программа Vorlentix не закрылась за 10 секунд.$\r$\nЗакройте её (меню значка в области уведомлений, «Выход») и запустите ${WHAT} снова." \
        /SD IDOK
      SetErrorLevel 4
      Quit
    ${EndIf}
  ${Next}
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro CloseRunningProgram "" "установку"
!insertmacro CloseRunningProgram "un." "удаление"

; Whether the list of sites goes with the program; by default it stays for a later install.
Function un.siteListPage
  !insertmacro MUI_HEADER_TEXT "Список сайтов" "Оставить ли список заблокированных сайтов?"
  nsDialogs::Create 1018
  Pop $0
  ${If} $0 == error
    Abort
  ${EndIf}
  ${NSD_CreateLabel} 0 0 100% 36u \
    "Список сайтов (SiteList.dat) останется в папке программы, и программа, установленная снова, найдёт его. Строки программы в файле hosts будут удалены в любом случае."
  Pop $0
  ${NSD_CreateCheckbox} 0 44u 100% 12u "Удалить &список сайтов"
  Pop $RemoveListBox
  ${NSD_SetState} $RemoveListBox $RemoveList
  nsDialogs::Show
FunctionEnd

Function un.siteListPageLeave
  ${NSD_GetState} $RemoveListBox $RemoveList
FunctionEnd

Function .onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Section "Vorlentix"
  Call closeRunningProgram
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
  ; The Group Policy template, for the administrator to copy into PolicyDefinitions.
  SetOutPath "$INSTDIR\policies"
  File "${POLICIES}/vorlentix.admx"
  SetOutPath "$INSTDIR\policies\en-US"
  File "${POLICIES}/en-US/vorlentix.adml"
  SetOutPath "$INSTDIR\policies\ru-RU"
  File "${POLICIES}/ru-RU/vorlentix.adml"
  SetOutPath "$INSTDIR"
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

  ; The browsers' own DNS over HTTPS off by machine policy (as the last choice says: on
  ; unless `vorlentix-cli browser-policies off`), also for those installed later: the keeper
  ; writes them again at each start. An administrator's own browser policy stays as it is.
  ; Failing leaves the program working: the tool says what in the log.
  nsExec::ExecToLog '"$INSTDIR\vorlentix-cli.exe" browser-policies refresh'
  Pop $0
  ${If} $0 != 0
    DetailPrint "Политики браузеров записаны не все (код $0)."
  ${EndIf}

  ; The keeper (LocalSystem, started with the system) ends temporary blocks on time while
  ; no window runs; the window then never writes on a timer. Without it the window ends
  ; them at its minute tick, while it runs.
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
  ; Before anything: a running window would put its lines back.
  Call un.closeRunningProgram
  ; An administrator's uninstall lifts locks: the keeper stops (it would put a locked line
  ; back) and its lock file goes, before the lines do.
  ${If} ${FileExists} "$INSTDIR\vorlentix-keeper.exe"
    nsExec::ExecToLog '"$INSTDIR\vorlentix-keeper.exe" --lift-locks'
    Pop $0
  ${EndIf}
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
    ; Kept as it was: the keeper runs again (the locks lifted above stay lifted).
    ${If} ${FileExists} "$INSTDIR\vorlentix-keeper.exe"
      nsExec::ExecToLog '"$INSTDIR\vorlentix-keeper.exe" --install'
      Pop $0
    ${EndIf}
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
  ; The keeper is gone, so nothing writes the browser policies again: ours leave, the
  ; administrator's stay, and so do the keys we did not make. Then our record, which holds
  ; no more than the choice by then.
  ${If} ${FileExists} "$INSTDIR\vorlentix-cli.exe"
    nsExec::ExecToLog '"$INSTDIR\vorlentix-cli.exe" browser-policies off'
    Pop $0
    ${If} $0 == 0
      DeleteRegKey HKLM "Software\Vorlentix\BrowserPolicies"
      ; The locks' clock names the boot in a volatile key; with the locks gone it goes too.
      DeleteRegKey HKLM "Software\Vorlentix\Boot"
      DeleteRegKey /ifempty HKLM "Software\Vorlentix"
    ${Else}
      DetailPrint "Политики браузеров не удалось убрать (код $0)."
    ${EndIf}
  ${EndIf}
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$INSTDIR\Vorlentix.exe"
  Delete "$INSTDIR\vorlentix-cli.exe"
  Delete "$INSTDIR\vorlentix-keeper.exe"
  ; The list stays unless the user ticked «Удалить список сайтов».
  ${If} $RemoveList == ${BST_CHECKED}
    Delete "$INSTDIR\SiteList.dat"
  ${EndIf}
  ; What the program writes beside itself: the update hand-over.
  ; The lock files of the list's writers, and those of earlier versions.
  Delete "$INSTDIR\vorlentix-writer.lock"
  Delete "$INSTDIR\vorlentix-window.lock"
  Delete "$INSTDIR\vorlentix.lock"
  Delete "$INSTDIR\vorlentix.window.lock"
  Delete "$INSTDIR\Update.exe"
  Delete "$INSTDIR\update.bat"
  Delete "$INSTDIR\uninstall.exe"
  Delete "$INSTDIR\policies\en-US\vorlentix.adml"
  Delete "$INSTDIR\policies\ru-RU\vorlentix.adml"
  Delete "$INSTDIR\policies\vorlentix.admx"
  RMDir "$INSTDIR\policies\en-US"
  RMDir "$INSTDIR\policies\ru-RU"
  RMDir "$INSTDIR\policies"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; The window's size and place, kept for the user who uninstalls.
  DeleteRegKey HKCU "Software\Vorlentix"
SectionEnd
