#pragma once
// What ptm-convert needs of Windows that POSIX gives it otherwise: the
// arguments as UTF-16, a console that shows UTF-8, and Ctrl-C held while a
// file is converted.

#include "command_line_windows.h"

// Output goes as bytes, as on Linux: no CR added before LF; a console is
// told that they are UTF-8 and may hold escape sequences.
void PrepareConsole();

// Ctrl-C, Ctrl-Break and closing the console wait while one file is
// converted and reported, so that a stopped run ends between files. On
// leaving, one that came meanwhile ends the program, as it would have.
class SignalsHeld
{
public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld &) = delete;
    SignalsHeld &operator=(const SignalsHeld &) = delete;
    bool Pending() const;
};
