// A scratch file for a test: opened for reading and writing under a unique name in a folder of
// its own, closed and removed at the end of the scope.
//
// std::tmpfile() is not used: under Wine it returns NULL when several processes ask at once,
// and a test that hands that on crashes in fputs instead of failing. A file that cannot be made
// throws, which GoogleTest reports as the test's failure with the path and the system's reason.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "support/temp_folder.h"

namespace qv::test {

class ScratchFile {
 public:
  ScratchFile() : path_(folder_.file("scratch")) {
    file_ = std::fopen(path_.c_str(), "w+b");
    if (file_ == nullptr) {
      throw std::runtime_error("cannot make the scratch file " + path_ + ": " +
                               std::strerror(errno));
    }
  }
  // Made holding `text`, read from the start.
  explicit ScratchFile(std::string_view text) : ScratchFile() {
    std::fwrite(text.data(), 1, text.size(), file_);
    std::rewind(file_);
  }
  ~ScratchFile() { std::fclose(file_); }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  std::FILE* get() const { return file_; }
  // Everything written so far, from the start (the position is left at the end).
  std::string text() const {
    std::fflush(file_);
    std::rewind(file_);
    std::string all;
    for (int c = std::fgetc(file_); c != EOF; c = std::fgetc(file_)) all += static_cast<char>(c);
    return all;
  }

 private:
  TempFolder folder_;
  std::string path_;
  std::FILE* file_ = nullptr;
};

}  // namespace qv::test
