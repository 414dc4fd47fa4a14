// The program's command line as UTF-8, the text every other part of the program keeps.
//
// On Linux the arguments arrive as the bytes the shell passed, UTF-8 in practice. On Windows
// main()'s argv is the command line converted to the ANSI code page, where a file name in
// another script turns into question marks before the program sees it; the wide command line
// (program_arguments_win32.cpp) holds it whole.
#pragma once

#include <string>
#include <vector>

namespace qv {

class ProgramArguments {
 public:
  // argc and argv as main() received them; on Windows only their count is trusted.
  ProgramArguments(int argc, char** argv);
  ProgramArguments(const ProgramArguments&) = delete;
  ProgramArguments& operator=(const ProgramArguments&) = delete;

  int argc() const { return static_cast<int>(text_.size()); }
  // argv()[argc()] is a null pointer, as main()'s is.
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> text_;
  std::vector<char*> pointers_;
};

}  // namespace qv
