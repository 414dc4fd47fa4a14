// The file seam on Windows, with the C runtime's wide-character calls (a UTF-8 path turned to
// UTF-16, so that a name in any script opens the file it names, whatever the code page). The file system holds no FIFOs, and opening a
// file does not wait for another program; what is not a regular file (a directory, a device
// name such as NUL or COM1) is still refused for reading, looked at before the open and checked
// again on the opened descriptor. The link rule does not apply: a Windows symbolic link needs a
// privilege to create, and files are appended to as the C runtime opens them.
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/files.h"
#include "platform/utf16.h"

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
  if (_wstat64(utf16_of(path).c_str(), &st) != 0) return FileKind::kMissing;
  return kind_of(st.st_mode);
}

uint32_t effective_user() { return 0; }

OpenedFile open_regular_for_reading(const std::string& path) {
  const FileKind kind = file_kind(path);
  if (kind == FileKind::kMissing) return refused_file(FileRefusal::kMissing);
  if (kind != FileKind::kRegular) return refused_file(FileRefusal::kNotRegular, kind);
  OpenedFile f;
  f.file.reset(_wfopen(utf16_of(path).c_str(), L"rb"));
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
  f.file.reset(_wfopen(utf16_of(path).c_str(), L"a+b"));
  if (!f.file) return refused_file(FileRefusal::kFailed, FileKind::kMissing, errno);
  f.created = !existed;
  struct _stat64 st {};
  if (_fstat64(_fileno(f.file.get()), &st) == 0) {
    f.kind = kind_of(st.st_mode);
    f.size = static_cast<uint64_t>(st.st_size);
  }
  return f;
}

std::string write_file_atomically(const std::string& path, std::string_view bytes) {
  const std::wstring temp = utf16_of(temporary_name_beside(path));
  // "x": created exclusively, as O_EXCL does.
  FileHandle f(_wfopen(temp.c_str(), L"wbx"));
  if (!f) return path + ": " + std::strerror(errno);
  int error = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size()) error = errno;
  if (error == 0 && std::fflush(f.get()) != 0) error = errno;
  if (error == 0 && _commit(_fileno(f.get())) != 0) error = errno;
  if (std::fclose(f.release()) != 0 && error == 0) error = errno;
  // rename() refuses to replace a file on Windows; MoveFileEx does, and waits for the disk.
  if (error == 0 &&
      !MoveFileExW(temp.c_str(), utf16_of(path).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    _wremove(temp.c_str());
    return path + ": cannot replace the file (Windows error " + std::to_string(GetLastError()) + ")";
  }
  if (error == 0) return "";
  _wremove(temp.c_str());
  return path + ": " + std::strerror(error);
}

// Windows has no file size limit signal: a write that cannot be made fails by itself.
void let_writes_past_the_size_limit_fail() {}

}  // namespace qv
