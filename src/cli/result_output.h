// Standard output carries the results, and a result is what a script runs a command for: one
// that did not reach it (a full disk, a closed stdout) is a failure of its own, told on stderr
// ("qorvemo: cannot write the result: ...") and with its own exit status (kExitOutput), never a
// silent success. Every result goes out through a ResultOutput, which keeps the first failure
// with its errno value.
#pragma once

#include <cstdio>
#include <string_view>

namespace qv {

class ResultOutput {
 public:
  // closed: the process was started without a stdout (cli/standard_descriptors.h); every write
  // then fails with EBADF, as it would have on the closed descriptor.
  explicit ResultOutput(std::FILE* out, bool closed = false) : out_(out), closed_(closed) {}

  // Writes the text and flushes it, so that a failure shows here and not at exit.
  void write(std::string_view text);

  // Something was written (or tried): the command has put out its own document.
  bool written() const { return written_; }
  bool failed() const { return error_ != 0; }
  // The errno value of the first failed write; 0 while none failed.
  int error() const { return error_; }

 private:
  std::FILE* out_;
  bool closed_;
  bool written_ = false;
  int error_ = 0;
};

}  // namespace qv
