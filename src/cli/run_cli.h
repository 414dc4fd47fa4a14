// The command-line front end as a function: main() calls it with the process's streams, tests
// call it in-process with their own streams and a simulated stick.
#pragma once

#include <cstdio>

namespace qv {

struct CliStreams {
  std::FILE* out = stdout;       // results
  std::FILE* err = stderr;       // messages, questions, status, trace
  std::FILE* in = stdin;         // answers to questions
  bool in_is_terminal = false;   // somebody can answer a question
  bool err_is_terminal = false;  // status and progress may be redrawn in place
};

// The process's own streams, with the terminal tests of stdin and stderr.
CliStreams process_streams();

// Runs one `qorvemo` command line; returns the exit status.
int run_cli(int argc, const char* const* argv, const CliStreams& io);
int run_cli(int argc, char** argv);

}  // namespace qv
