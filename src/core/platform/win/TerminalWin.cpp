#include "core/platform/Terminal.h"

#include <cstdio>
#include <io.h>
#include <iostream>
#include <windows.h>

namespace {

HANDLE consoleInput = nullptr;
DWORD savedMode = 0;

// Puts the console back before Ctrl+C, Ctrl+Break or closing the console ends the program; the
// handlers installed before this one (or the system's) decide what happens next.
BOOL WINAPI restoreOnInterrupt(DWORD) {
    SetConsoleMode(consoleInput, savedMode);
    return FALSE;
}

// Echo off from construction to destruction on a console; nothing elsewhere.
class EchoOff {
public:
    EchoOff() {
        const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
        DWORD mode = 0;
        if (input == nullptr || input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &mode)) {
            return;
        }
        consoleInput = input;
        savedMode = mode;
        active_ = true;
        SetConsoleCtrlHandler(restoreOnInterrupt, TRUE);
        SetConsoleMode(input, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    }
    ~EchoOff() {
        if (!active_) {
            return;
        }
        SetConsoleMode(consoleInput, savedMode);
        SetConsoleCtrlHandler(restoreOnInterrupt, FALSE);
        // The Enter that ended the line was not shown either.
        std::fputs("\n", stderr);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    bool active_ = false;
};

} // namespace

bool standardErrorIsTerminal() {
    return _isatty(_fileno(stderr)) != 0;
}

bool standardInputIsTerminal() {
    return _isatty(_fileno(stdin)) != 0;
}

std::string readLineWithoutEcho() {
    std::string line;
    {
        const EchoOff echoOff;
        std::getline(std::cin, line);
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}
