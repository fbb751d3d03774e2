# The Windows layers in two halves. The plain Win32 half has no Qt inside, so it is also built with
# the MinGW cross compiler on Linux and tested under Wine (tests/win). The Qt half adapts it to the
# platform interfaces of brenlow_core and is kept trivial. Every .cpp of this folder belongs to one
# list: tests/win/cross refuses a file that is in neither.
set(BRENLOW_WIN32_SOURCES
    SystemMessage.h SystemMessage.cpp
    Dpapi.h Dpapi.cpp
    KnownFolders.h KnownFolders.cpp
    Shell.h Shell.cpp
    WinRt.h WinRtToast.h WinRtToast.cpp
    Authenticode.h Authenticode.cpp
    MarkOfTheWeb.h MarkOfTheWeb.cpp)
set(BRENLOW_WIN32_LIBRARIES crypt32 shell32 ole32 advapi32 wintrust)
set(BRENLOW_WIN32_DEFINITIONS UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0A00 WINVER=0x0A00)

set(BRENLOW_WIN_QT_SOURCES
    DpapiPasswordProtector.h DpapiPasswordProtector.cpp
    ShellLauncher.cpp
    WinRtToastPresenter.cpp
    FoldersWin.cpp
    PrivateTempDirWin.cpp
    OwnerOnlyFileWin.cpp
    RegularFileWin.cpp
    FileMoveWin.cpp
    InstallerTrustWin.cpp
    TerminalWin.cpp
    InterruptsWin.cpp
    InstallerPlatformWin.cpp
    EmbeddedBrowserWin.cpp)
