// The file seam on Windows, with the C runtime. The file system holds no FIFOs, and opening a
// file does not wait for another program; what is not a regular file (a directory, a device
// name such as NUL or COM1) is still refused for reading, looked at before the open and checked
// again on the opened descriptor. The link rule does not apply: a Windows symbolic link needs a
// privilege to create, and files are appended to as the C runtime opens them.
#include <sys/stat.h>

#include <cerrno>

#include "platform/files.h"

namespace qv {

namespace {

FileKind kind_of(unsigned short mode) {
  switch (mode & _S_IFMT) {
    case _S_IFREG:
      return FileKind::kRegular;
    case _S_IFDIR:
      return FileKind::kDirectory;
    case _S_IFCHR:
      return FileKind::kCharDevice;
    default:
      return FileKind::kOther;
  }
}

}  // namespace

FileKind file_kind(const std::string& path) {
  struct _stat64 st {};
  if (_stat64(path.c_str(), &st) != 0) return FileKind::kMissing;
  return kind_of(st.st_mode);
}

uint32_t effective_user() { return 0; }

OpenedFile open_regular_for_reading(const std::string& path) {
  const FileKind kind = file_kind(path);
  if (kind == FileKind::kMissing) return refused_file(FileRefusal::kMissing);
  if (kind != FileKind::kRegular) return refused_file(FileRefusal::kNotRegular, kind);
  OpenedFile f;
  f.file.reset(std::fopen(path.c_str(), "rb"));
  if (!f.file) return refused_file(FileRefusal::kFailed, kind, errno);
  struct _stat64 st {};
  if (_fstat64(_fileno(f.file.get()), &st) != 0) return refused_file(FileRefusal::kFailed, kind, errno);
  if (kind_of(st.st_mode) != FileKind::kRegular)
    return refused_file(FileRefusal::kNotRegular, kind_of(st.st_mode));
  f.kind = FileKind::kRegular;
  f.size = static_cast<uint64_t>(st.st_size);
  return f;
}

OpenedFile open_for_append(const std::string& path, uint32_t) {
  const bool existed = file_kind(path) != FileKind::kMissing;
  OpenedFile f;
  f.file.reset(std::fopen(path.c_str(), "a+b"));
  if (!f.file) return refused_file(FileRefusal::kFailed, FileKind::kMissing, errno);
  f.created = !existed;
  struct _stat64 st {};
  if (_fstat64(_fileno(f.file.get()), &st) == 0) {
    f.kind = kind_of(st.st_mode);
    f.size = static_cast<uint64_t>(st.st_size);
  }
  return f;
}

}  // namespace qv
