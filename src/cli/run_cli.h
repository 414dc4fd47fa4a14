// The command-line front end as a function: main() calls it with the process's streams, tests
// call it in-process with their own streams and a simulated stick.
#pragma once

#include <cstdio>
#include <string>

namespace qv {

struct CliStreams {
  std::FILE* out = stdout;       // results
  std::FILE* err = stderr;       // messages, questions, status, trace
  std::FILE* in = stdin;         // answers to questions
  bool in_is_terminal = false;   // somebody can answer a question
  bool err_is_terminal = false;  // status and progress may be redrawn in place
  bool out_closed = false;       // the process was started without a stdout: results fail
  bool out_is_terminal = false;  // results may be redrawn in place (site run's table)
};

// The process's own streams, with the terminal tests of stdin and stderr. Claims the standard
// descriptors the process was started without (cli/standard_descriptors.h), so call it before
// anything is opened.
CliStreams process_streams();

// Runs one `qorvemo` command line; returns the exit status.
int run_cli(int argc, const char* const* argv, const CliStreams& io);
// The same as the process's own (main's): a write past `ulimit -f` fails rather than ending
// the program (platform/files.h), and the process's streams.
int run_cli(int argc, char** argv);

// The words bash completes, as shell assignments taken from the parser itself: the commands,
// the global options, each command's options (_qorvemo_options_<command>), the commands that
// take a FILE, and the settings fields that --set accepts. packaging/qorvemo.bash-completion.in
// completes with them; the build joins the two.
std::string bash_completion_words();

}  // namespace qv
