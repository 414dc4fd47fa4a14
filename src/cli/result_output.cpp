#include "cli/result_output.h"

#include <cerrno>

namespace qv {

void ResultOutput::write(std::string_view text) {
  written_ = true;
  if (closed_) {
    if (error_ == 0) error_ = EBADF;
    return;
  }
  errno = 0;
  const bool ok = std::fwrite(text.data(), 1, text.size(), out_) == text.size() &&
                  std::fflush(out_) == 0 && !std::ferror(out_);
  // A stream can fail without an errno value of its own (a write error kept from before).
  if (!ok && error_ == 0) error_ = errno != 0 ? errno : EIO;
}

}  // namespace qv
