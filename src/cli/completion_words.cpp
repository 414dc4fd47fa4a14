// Prints the words bash completes for qorvemo; the build joins them with the completion script.
#include <cstdio>

#include "cli/run_cli.h"

int main() {
  std::fputs(qv::bash_completion_words().c_str(), stdout);
  return 0;
}
