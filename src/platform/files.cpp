// What both systems' file seams share.
#include "platform/files.h"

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

}  // namespace qv
