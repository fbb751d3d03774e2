; Inno Setup 6 script for Brenlow: a per-user installation (no administrator rights) of the folder
; that `cmake --install` fills. Built by the CMake target `windows_installer` (docs/windows.md), which
; passes AppVersion (the CMake project version) and SourceDir (that folder).

#ifndef AppVersion
  #error Pass /DAppVersion=<version>, as the CMake target windows_installer does
#endif
#ifndef SourceDir
  #error Pass /DSourceDir=<folder filled by cmake --install>, as the CMake target windows_installer does
#endif

; The application id under which Windows shows Brenlow's toasts. An unpackaged program's toasts
; appear only when a Start-menu shortcut carries this id.
#define AppUserModelId "com.tavrik.brenlow"

[Setup]
AppId=com.tavrik.brenlow
AppName=Brenlow
AppVersion={#AppVersion}
AppVerName=Brenlow {#AppVersion}
AppPublisher=Tavrik
PrivilegesRequired=lowest
DefaultDirName={autopf}\Brenlow
DisableProgramGroupPage=yes
ArchitecturesAllowed=x64compatible
ArchitecturesInstallIn64BitMode=x64compatible
OutputBaseFilename=brenlow-setup-{#AppVersion}
Compression=lzma2
SolidCompression=yes
WizardStyle=modern
UninstallDisplayName=Brenlow
UninstallDisplayIcon={app}\brenlow.exe

[Languages]
Name: "english"; MessagesFile: "compiler:Default.isl"

[Files]
Source: "{#SourceDir}\*"; DestDir: "{app}"; Flags: ignoreversion recursesubdirs createallsubdirs

[Icons]
Name: "{autoprograms}\Brenlow"; Filename: "{app}\brenlow.exe"; WorkingDir: "{app}"; AppUserModelID: "{#AppUserModelId}"

[Run]
Filename: "{app}\brenlow.exe"; Description: "{cm:LaunchProgram,Brenlow}"; Flags: nowait postinstall skipifsilent
