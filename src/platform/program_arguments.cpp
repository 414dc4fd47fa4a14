/*
 * Copies argv into strings, then collects pointers once no string can move.
 */
#include "platform/program_arguments.h"

namespace qv {

ProgramArguments::ProgramArguments(int argc, char** argv) : text_(argv, argv + argc) {
  for (std::string& arg : text_) pointers_.push_back(arg.data());
  pointers_.push_back(nullptr);
}

}  // namespace qv
