# The test programs of the plain Win32 layers, one per layer: name and source.
set(BRENLOW_WIN_TESTS win_dpapi_tests win_known_folders_tests win_shell_tests win_toast_tests win_authenticode_tests
    win_mark_of_the_web_tests)
set(BRENLOW_WIN_TEST_win_dpapi_tests DpapiTest.cpp)
set(BRENLOW_WIN_TEST_win_known_folders_tests KnownFoldersTest.cpp)
set(BRENLOW_WIN_TEST_win_shell_tests ShellTest.cpp)
set(BRENLOW_WIN_TEST_win_toast_tests WinRtToastTest.cpp)
set(BRENLOW_WIN_TEST_win_authenticode_tests AuthenticodeTest.cpp)
set(BRENLOW_WIN_TEST_win_mark_of_the_web_tests MarkOfTheWebTest.cpp)
