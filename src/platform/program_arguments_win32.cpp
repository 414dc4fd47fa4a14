#include <windows.h>
// CommandLineToArgvW
#include <shellapi.h>

#include "platform/program_arguments.h"
#include "platform/utf16.h"

namespace qv {

// The arguments split from the wide command line by the rules the C runtime applies to argv
// (quotes, backslashes). Should that fail, the code page's argv is better than none.
ProgramArguments::ProgramArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide != nullptr && count == argc) {
    for (int i = 0; i < count; ++i) text_.push_back(utf8_of(wide[i]));
  } else {
    text_.assign(argv, argv + argc);
  }
  if (wide != nullptr) LocalFree(wide);
  for (std::string& arg : text_) pointers_.push_back(arg.data());
  pointers_.push_back(nullptr);
}

}  // namespace qv
