#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QString>

#include <exception>
#include <functional>
#include <optional>
#include <utility>

namespace testing_support {

// A text written in UTF-8 in a test's source.
inline QString u(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Runs a task to completion in a nested event loop and hands back its result, rethrowing its exception.
// (QCoro::waitFor would wait for ever when the task throws.)
template <typename T> T runTask(QCoro::Task<T> task) {
    QEventLoop loop;
    std::exception_ptr failure;
    std::optional<std::conditional_t<std::is_void_v<T>, int, T>> result;
    bool done = false;
    auto wrapper = [&]() -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                result = 0;
            } else {
                result = co_await std::move(task);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = wrapper();
    if (!done) {
        loop.exec();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*result);
    }
}

// The text of the error a task fails with, or an empty optional when it succeeds.
template <typename T> std::optional<QString> failureText(QCoro::Task<T> task);

// Turns the event loop (posted deletions included) until the condition holds; false when it still
// fails after the cap. Peers on their own threads (the sandbox) go on answering meanwhile.
bool waitUntil(const std::function<bool()>& condition, int capMs = 20000);

// Runs a python3 script file (path relative to the tests folder) with arguments; returns its output.
QByteArray runPythonScript(const QString& relativePath, const QStringList& args = {});

// Reads a file whole (test fixtures only).
QByteArray readFile(const QString& path);
// The SHA-256 of a file's bytes in lower-case hex.
QByteArray sha256Of(const QString& path);

// Runs python3 with a script and arguments; returns its standard output, failing the test on error.
QByteArray runPython(const QString& script, const QStringList& args = {}, const QByteArray& input = {});

} // namespace testing_support

#include "core/errors/Error.h"

template <typename T> std::optional<QString> testing_support::failureText(QCoro::Task<T> task) {
    try {
        runTask(std::move(task));
    } catch (const std::exception& e) {
        return errorText(e);
    }
    return std::nullopt;
}
