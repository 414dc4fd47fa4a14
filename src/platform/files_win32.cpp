// The file seam on Windows, with the C runtime. The file system holds no FIFOs, and opening a
// file does not wait for another program; what is not a regular file (a directory, a device
// name such as NUL or COM1) is still refused for reading, looked at before the open and checked
// again on the opened descriptor. The link rule does not apply: a Windows symbolic link needs a
// privilege to create, and files are appended to as the C runtime opens them.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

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

// The path is UTF-8 (what the window's file dialogs give): the wide calls take any name.
std::string write_file_atomically(const std::string& path, std::string_view bytes) {
  std::random_device random;
  const std::wstring target = utf16_of(path);
  const std::wstring temp = target + L".tmp-" + std::to_wstring(random());
  const int fd =
      _wopen(temp.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) return path + ": " + std::strerror(errno);
  size_t done = 0;
  int error = 0;
  while (done < bytes.size() && error == 0) {
    const size_t chunk = std::min<size_t>(bytes.size() - done, 1u << 20);
    const int n = _write(fd, bytes.data() + done, static_cast<unsigned>(chunk));
    if (n < 0) error = errno;
    if (n > 0) done += static_cast<size_t>(n);
  }
  if (error == 0 && _commit(fd) != 0) error = errno;
  if (_close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    _wunlink(temp.c_str());
    return path + ": " + std::strerror(error);
  }
  // Replaces an existing file in one step, as rename(2) does on POSIX.
  if (MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return "";
  const DWORD code = GetLastError();
  _wunlink(temp.c_str());
  return path + ": " +
         (code == ERROR_ACCESS_DENIED
              ? std::string("permission denied")
              : "cannot replace the file (error " + std::to_string(code) + ")");
}

}  // namespace qv
