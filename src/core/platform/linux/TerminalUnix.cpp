#include "core/platform/Terminal.h"

#include <csignal>
#include <iostream>
#include <iterator>
#include <optional>
#include <termios.h>
#include <unistd.h>

namespace {

// The terminal's settings before echo was turned off, for the signal handler to put back.
termios savedSettings{};

// The signals that end a program waiting at a terminal by default. Ctrl+Z is not among them: the shell
// keeps a stopped program's terminal settings and gives them back when it continues.
constexpr int endingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Puts the terminal back and lets the signal do what it would have done (installed with
// SA_RESETHAND, so the signal raised again meets the previous, default, action).
extern "C" void restoreThenRaise(int signal) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &savedSettings);
    ::raise(signal);
}

// Echo off from construction to destruction, with the ending signals routed through the restorer
// meanwhile. Signals whose action the program already chose are left alone.
class EchoOff {
public:
    EchoOff() {
        if (::tcgetattr(STDIN_FILENO, &savedSettings) != 0) {
            return;
        }
        active_ = true;
        struct sigaction restorer {};
        restorer.sa_handler = restoreThenRaise;
        restorer.sa_flags = SA_RESETHAND;
        sigemptyset(&restorer.sa_mask);
        for (std::size_t i = 0; i < std::size(endingSignals); ++i) {
            struct sigaction current {};
            ::sigaction(endingSignals[i], nullptr, &current);
            routed_[i] = current.sa_handler == SIG_DFL;
            if (routed_[i]) {
                ::sigaction(endingSignals[i], &restorer, nullptr);
            }
        }
        // Input typed before this point was already shown: it is dropped rather than taken as part of
        // the secret.
        termios quiet = savedSettings;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    ~EchoOff() {
        if (!active_) {
            return;
        }
        ::tcsetattr(STDIN_FILENO, TCSANOW, &savedSettings);
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        sigemptyset(&standard.sa_mask);
        for (std::size_t i = 0; i < std::size(endingSignals); ++i) {
            if (routed_[i]) {
                ::sigaction(endingSignals[i], &standard, nullptr);
            }
        }
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    bool active_ = false;
    bool routed_[std::size(endingSignals)] = {};
};

} // namespace

bool standardErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) != 0;
}

bool standardInputIsTerminal() {
    return ::isatty(STDIN_FILENO) != 0;
}

std::string readLineWithoutEcho() {
    std::string line;
    {
        std::optional<EchoOff> echoOff;
        if (::isatty(STDIN_FILENO) != 0) {
            echoOff.emplace();
        }
        std::getline(std::cin, line);
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}
