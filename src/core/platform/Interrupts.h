#pragma once

#include <functional>
#include <memory>

class QObject;

// Turns the user's request to stop a console program (Ctrl+C, SIGINT and SIGTERM on Linux; Ctrl+C and
// Ctrl+Break on Windows) into a call on the event loop, so that the program can end its work in an
// orderly way instead of dying mid-request. Watching lasts as long as the
// returned object; `onInterrupt` runs once per request, in the thread of `context`.
std::unique_ptr<QObject> watchInterrupts(QObject* context, std::function<void()> onInterrupt);
