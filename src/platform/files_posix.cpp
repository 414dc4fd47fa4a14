// The file seam on POSIX systems: open(2) with O_NONBLOCK so that no open waits, fstat(2) of
// the opened descriptor so that what is read is what was checked, and O_NOFOLLOW with lstat(2)
// for the link rule.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/files.h"

namespace qv {

namespace {

FileKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::kRegular;
  if (S_ISDIR(mode)) return FileKind::kDirectory;
  if (S_ISFIFO(mode)) return FileKind::kFifo;
  if (S_ISCHR(mode)) return FileKind::kCharDevice;
  if (S_ISBLK(mode)) return FileKind::kBlockDevice;
  if (S_ISSOCK(mode)) return FileKind::kSocket;
  return FileKind::kOther;
}

// Takes the descriptor over into a stream. O_NONBLOCK has served its purpose (the open did not
// wait); reads and writes block as the C library expects.
OpenedFile stream_of(int fd, const char* mode, const struct stat& st) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
    const int error = errno;
    close(fd);
    return refused_file(FileRefusal::kFailed, kind_of(st.st_mode), error);
  }
  OpenedFile f;
  f.file.reset(fdopen(fd, mode));
  if (!f.file) {
    const int error = errno;
    close(fd);
    return refused_file(FileRefusal::kFailed, kind_of(st.st_mode), error);
  }
  f.kind = kind_of(st.st_mode);
  f.size = static_cast<uint64_t>(st.st_size);
  return f;
}

constexpr int kAppendFlags = O_RDWR | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC;
constexpr mode_t kNewFileMode = 0666;  // less the umask, as fopen creates files

bool same_link(const struct stat& a, const struct stat& b) {
  return S_ISLNK(b.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_uid == b.st_uid;
}

}  // namespace

FileKind file_kind(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return FileKind::kMissing;
  return kind_of(st.st_mode);
}

uint32_t effective_user() { return static_cast<uint32_t>(geteuid()); }

OpenedFile open_regular_for_reading(const std::string& path) {
  // Looked at first, so that a device is never opened at all (opening a tty can act on it).
  const FileKind kind = file_kind(path);
  if (kind == FileKind::kMissing) return refused_file(FileRefusal::kMissing);
  if (kind != FileKind::kRegular) return refused_file(FileRefusal::kNotRegular, kind);
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd == -1) return refused_file(FileRefusal::kFailed, kind, errno);
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    const int error = errno;
    close(fd);
    return refused_file(FileRefusal::kFailed, kind, error);
  }
  if (!S_ISREG(st.st_mode)) {  // swapped since the look
    close(fd);
    return refused_file(FileRefusal::kNotRegular, kind_of(st.st_mode));
  }
  return stream_of(fd, "rb", st);
}

OpenedFile open_for_append(const std::string& path, uint32_t user) {
  // Nothing there yet: made here (O_EXCL never follows a link).
  int fd = open(path.c_str(), kAppendFlags | O_EXCL, kNewFileMode);
  const bool created = fd != -1;
  // No link at the last component: opened, and nobody can put one there afterwards.
  if (!created && errno == EEXIST) fd = open(path.c_str(), kAppendFlags | O_NOFOLLOW);
  if (fd == -1) {
    if (errno != ELOOP) return refused_file(FileRefusal::kFailed, FileKind::kMissing, errno);
    struct stat link {};
    if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode))
      return refused_file(FileRefusal::kFailed, FileKind::kMissing, ELOOP);
    if (link.st_uid != user) return refused_file(FileRefusal::kForeignLink);
    fd = open(path.c_str(), kAppendFlags, kNewFileMode);
    if (fd == -1) return refused_file(FileRefusal::kFailed, FileKind::kMissing, errno);
    // The link followed must be the one checked. Where another user cannot rename the user's
    // entries (a sticky directory such as /tmp, the user's own directories) it always is.
    struct stat again {};
    if (lstat(path.c_str(), &again) != 0 || !same_link(link, again)) {
      close(fd);
      return refused_file(FileRefusal::kForeignLink);
    }
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    const int error = errno;
    close(fd);
    return refused_file(FileRefusal::kFailed, FileKind::kMissing, error);
  }
  OpenedFile f = stream_of(fd, "a+b", st);
  f.created = created && f.file;
  return f;
}

std::string write_file_atomically(const std::string& path, std::string_view bytes) {
  const std::string temp = temporary_name_beside(path);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode);
  if (fd < 0) return path + ": " + std::strerror(errno);
  size_t done = 0;
  int error = 0;
  while (done < bytes.size() && error == 0) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno != EINTR) error = errno;
    if (n > 0) done += static_cast<size_t>(n);
  }
  // On the disk before the rename: after a power cut the path holds the old file or the new.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error == 0) return "";
  ::unlink(temp.c_str());
  return path + ": " + std::strerror(error);
}

void let_writes_past_the_size_limit_fail() {
  // Ignored, the signal is not sent and write(2) returns EFBIG (setrlimit(2)).
  std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace qv
