#pragma once

#include <string>

// Whether the standard error stream is a terminal (the command line's progress bar goes there only).
bool standardErrorIsTerminal();
// Whether the standard input stream is a terminal (a person can answer a question there).
bool standardInputIsTerminal();

// One line of standard input, without its line end. When standard input is a terminal, what is typed
// is not shown while the line is read (the line end still moves the cursor on), and the terminal's
// settings are put back afterwards: after the line, at the end of input, after a read error, and when
// a signal ends the program while it waits. Answers an empty line at the end of input.
std::string readLineWithoutEcho();
