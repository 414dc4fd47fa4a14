// Reading a secret from the terminal without showing it: the team ledger's password, when the
// server wants one and nothing else gave it (cli_ledger.h).
//
// hidden_input_posix.cpp turns the terminal's echo off with termios; hidden_input_win32.cpp
// the console's with SetConsoleMode.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace qv {

// Writes prompt on out once the terminal at in has its echo off, then reads one line from in
// (the echo restored before it returns), without its line end; nullopt when the input ends or
// a signal interrupts the read before the line does, or when in is no terminal (nothing is
// written then).
std::optional<std::string> read_hidden_line(std::FILE* in, std::FILE* out,
                                            const std::string& prompt);

}  // namespace qv
