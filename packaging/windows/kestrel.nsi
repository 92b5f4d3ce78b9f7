; The Windows installer: the 32-bit programs and Kestrel.dll in x86\, the 64-bit updater in x64\,
; the simulated board's firmware in rom\ (where the board in Halvek.dll looks beside its own
; folder), an uninstaller and a Start menu folder. Nothing else is written: no registry value,
; no file outside the installation folder and the Start menu folder.
;   makensis -DVERSION=1.1.0 -DWIN32_DIR=... -DWIN64_DIR=... -DROM=.../board.rom -DOUTFILE=... kestrel.nsi
Unicode true
SetCompressor /SOLID lzma
Name "Kestrel board support ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\Kestrel"
RequestExecutionLevel admin
ShowInstDetails show
ShowUninstDetails show
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Kestrel board support"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "Kestrel board support ${VERSION} setup"
VIAddVersionKey "LegalCopyright" "the Kestrel board support developers"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

!define MENU "$SMPROGRAMS\Kestrel"

Section "Kestrel"
  ; The Start menu entries are every user's, as the programs in Program Files are.
  SetShellVarContext all
  SetOutPath "$INSTDIR\x86"
  File "${WIN32_DIR}/Kestrel.dll"
  File "${WIN32_DIR}/TamarackIa32.dll"
  File "${WIN32_DIR}/Halvek.dll"
  File "${WIN32_DIR}/Brisol.dll"
  File "${WIN32_DIR}/kestrel.exe"
  File "${WIN32_DIR}/update.exe"
  SetOutPath "$INSTDIR\x64"
  File "${WIN64_DIR}/TamarackX64.dll"
  File "${WIN64_DIR}/Halvek.dll"
  File "${WIN64_DIR}/update.exe"
  SetOutPath "$INSTDIR\rom"
  File "${ROM}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateDirectory "${MENU}"
  ; The dashboard is a console program: its window shows the page's address and stops it.
  SetOutPath "$INSTDIR\x86"
  CreateShortcut "${MENU}\Kestrel dashboard.lnk" "$INSTDIR\x86\kestrel.exe" "serve"
  CreateShortcut "${MENU}\Uninstall Kestrel.lnk" "$INSTDIR\uninstall.exe"
SectionEnd

; Only what the installer put there: a folder the user chose may hold files of their own.
Section "Uninstall"
  SetShellVarContext all
  Delete "${MENU}\Kestrel dashboard.lnk"
  Delete "${MENU}\Uninstall Kestrel.lnk"
  RMDir "${MENU}"
  Delete "$INSTDIR\x86\Kestrel.dll"
  Delete "$INSTDIR\x86\TamarackIa32.dll"
  Delete "$INSTDIR\x86\Halvek.dll"
  Delete "$INSTDIR\x86\Brisol.dll"
  Delete "$INSTDIR\x86\kestrel.exe"
  Delete "$INSTDIR\x86\update.exe"
  RMDir "$INSTDIR\x86"
  Delete "$INSTDIR\x64\TamarackX64.dll"
  Delete "$INSTDIR\x64\Halvek.dll"
  Delete "$INSTDIR\x64\update.exe"
  RMDir "$INSTDIR\x64"
  Delete "$INSTDIR\rom\board.rom"
  RMDir "$INSTDIR\rom"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  ; The uninstaller runs as a copy in the temporary folder, which cannot delete itself: the copy
  ; and then its folder go at the next restart.
  Delete /REBOOTOK "$EXEPATH"
  RMDir /REBOOTOK "$EXEDIR"
SectionEnd
