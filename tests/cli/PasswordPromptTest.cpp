// `brenlow-cli upload --password-stdin` at a real terminal: a pseudo-terminal stands in for the user's,
// and what the terminal shows back is everything the program and the terminal's echo wrote.

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr char kPassword[] = "abcd-EFGH-1234-ijkl";

bool echoOn(int terminal) {
    termios settings{};
    return ::tcgetattr(terminal, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
}

struct TerminalRun {
    bool echoWasOff = false; // while the program waited for the line
    bool echoOnAfter = false;
    QByteArray shown; // everything the terminal displayed
    int status = 0;   // as waitpid reports it
};

// Starts the command line with all three standard streams on a new pseudo-terminal, waits until it
// turned echo off to read the password (or gives up after a while: a program that never does is
// still run, to show what its terminal displays), types `typed`, and collects the display until the
// program ends. The test keeps its own handle to the terminal, so its settings can be read after.
TerminalRun runAtTerminal(const std::vector<std::string>& arguments, const QByteArray& typed) {
    std::vector<char*> argv{const_cast<char*>(BRENLOW_CLI)};
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    int master = -1;
    int slave = -1;
    EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const pid_t child = ::fork();
    if (child == 0) { // nothing but system calls until exec: the parent has threads
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        ::dup2(slave, STDIN_FILENO);
        ::dup2(slave, STDOUT_FILENO);
        ::dup2(slave, STDERR_FILENO);
        ::close(master);
        ::close(slave);
        ::execv(BRENLOW_CLI, argv.data());
        ::_exit(127);
    }
    TerminalRun run;
    const auto drain = [&](int timeoutMs) {
        pollfd ready{master, POLLIN, 0};
        while (::poll(&ready, 1, timeoutMs) > 0 && (ready.revents & POLLIN) != 0) {
            char buffer[4096];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            run.shown.append(buffer, n);
            timeoutMs = 0;
        }
    };
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (echoOn(slave) && std::chrono::steady_clock::now() < giveUp) {
        drain(20);
    }
    run.echoWasOff = !echoOn(slave);
    EXPECT_EQ(::write(master, typed.constData(), static_cast<size_t>(typed.size())), typed.size());
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        drain(50);
    }
    drain(0);
    run.status = status;
    run.echoOnAfter = echoOn(slave);
    ::close(master);
    ::close(slave);
    return run;
}

} // namespace

TEST(PasswordPrompt, TypedPasswordIsNotShownAndTheTerminalIsPutBack) {
    QTemporaryDir dir;
    const QString ipa = dir.filePath(QStringLiteral("Demo.ipa"));
    QFile file(ipa);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a zip archive");
    file.close();
    // Nothing listens at port 1: a password of the right form gets past the checks and fails there.
    const std::vector<std::string> arguments{"upload",
                                             "--ipa",
                                             ipa.toStdString(),
                                             "--apple-id",
                                             "dev@example.com",
                                             "--password-stdin",
                                             "--content-delivery-url",
                                             "http://127.0.0.1:1",
                                             "--app-store-connect-url",
                                             "http://127.0.0.1:1"};
    struct Case {
        const char* name;
        QByteArray typed; // a terminal sends Enter as CR
        QByteArray secret;
        int exitCode; // -1: ended by SIGINT
        QByteArray message;
    };
    const Case cases[] = {
        {"password and Enter", QByteArray(kPassword) + '\r', kPassword, 1, {}},
        {"a password of the wrong form", "hunter2secret\r", "hunter2secret", 2,
         QByteArray("请检查专用密码是否正确")},
        {"end of input at once (Ctrl+D)", "\x04", {}, 2, QByteArray("请检查专用密码是否正确")},
        {"Ctrl+C halfway", "abcd-EFGH\x03", "abcd-EFGH", -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TerminalRun run = runAtTerminal(arguments, c.typed);
        EXPECT_TRUE(run.echoWasOff);
        EXPECT_TRUE(run.echoOnAfter);
        if (!c.secret.isEmpty()) {
            EXPECT_FALSE(run.shown.contains(c.secret)) << run.shown.toStdString();
        }
        if (c.exitCode < 0) {
            ASSERT_TRUE(WIFSIGNALED(run.status)) << run.shown.toStdString();
            EXPECT_EQ(WTERMSIG(run.status), SIGINT);
        } else {
            ASSERT_TRUE(WIFEXITED(run.status)) << run.shown.toStdString();
            EXPECT_EQ(WEXITSTATUS(run.status), c.exitCode) << run.shown.toStdString();
        }
        EXPECT_TRUE(c.message.isEmpty() || run.shown.contains(c.message)) << run.shown.toStdString();
    }
}
