#pragma once

// Whether the standard error stream is a terminal (the command line's progress bar goes there only).
bool standardErrorIsTerminal();
