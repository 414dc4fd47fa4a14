// What both systems' file seams share.
#include "platform/files.h"

#include <cstdio>
#include <random>

namespace qv {

std::string_view file_kind_text(FileKind kind) {
  switch (kind) {
    case FileKind::kMissing:
      return "nothing";
    case FileKind::kRegular:
      return "a regular file";
    case FileKind::kDirectory:
      return "a directory";
    case FileKind::kFifo:
      return "a FIFO";
    case FileKind::kCharDevice:
      return "a character device";
    case FileKind::kBlockDevice:
      return "a block device";
    case FileKind::kSocket:
      return "a socket";
    case FileKind::kOther:
      break;
  }
  return "no regular file";
}

OpenedFile refused_file(FileRefusal refusal, FileKind kind, int error) {
  OpenedFile f;
  f.refusal = refusal;
  f.kind = kind;
  f.error = error;
  return f;
}

std::string temporary_name_beside(const std::string& path) {
  std::random_device random;
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, ".tmp-%08x", static_cast<unsigned>(random()));
  return path + suffix;
}

}  // namespace qv
