// The file seam: opening the files a technician names (the firmware file, the log file) and
// looking at the settings file, on the system's own terms.
//
// A path may name anything the file system holds. A FIFO or a device opened the ordinary way
// can block the program for good (open() of a FIFO waits for a writer) or act on hardware, and
// a symbolic link planted by another user can turn an append into a write to a file the
// running user never meant, which matters most when that user is root. These operations never
// block in open() and say what they refused.
//
// files_posix.cpp implements them with open(2), fstat(2) and lstat(2); files_win32.cpp with
// the C runtime's wide-character calls, where the file system holds no FIFOs and the link rule
// does not apply. A path is UTF-8 on both systems.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// What a path names, following symbolic links.
enum class FileKind {
  kMissing,  // nothing there (or it cannot be looked up)
  kRegular,
  kDirectory,
  kFifo,
  kCharDevice,
  kBlockDevice,
  kSocket,
  kOther,
};

// The kind of what path names, asked without opening it (so without blocking).
FileKind file_kind(const std::string& path);

// "a directory", "a FIFO", "a character device", ... for a message; "a regular file" and
// "nothing" for the other two.
std::string_view file_kind_text(FileKind kind);

// Why a file was not opened.
enum class FileRefusal {
  kNone,         // opened
  kMissing,      // the path names nothing (or cannot be looked up)
  kNotRegular,   // it is no regular file: `kind` says what it is
  kForeignLink,  // a symbolic link owned by another user than the effective one
  kFailed,       // the system refused to open it: `error` says why
};

struct OpenedFile {
  FileHandle file;  // set when opened
  FileRefusal refusal = FileRefusal::kNone;
  FileKind kind = FileKind::kMissing;
  int error = 0;         // the errno value of kFailed
  uint64_t size = 0;     // the size of the opened file, taken from the open descriptor
  bool created = false;  // open_for_append made the file: nothing was there before
};

// An OpenedFile that holds no file, for a refusal (or kFailed with its errno value).
OpenedFile refused_file(FileRefusal refusal, FileKind kind = FileKind::kMissing, int error = 0);

// Opens an existing regular file, or a symbolic link to one, for reading in binary mode. A FIFO,
// a device, a directory or a socket is refused without opening it; what is opened is checked
// again on its descriptor, so a path swapped between the look and the open is refused too.
// The size is the opened file's.
OpenedFile open_regular_for_reading(const std::string& path);

// The effective user, for the link rule below. A test may pass another to see the rule act
// without being root.
uint32_t effective_user();

// Opens path for appending and reading in binary mode (the C mode "a+b"), creating it when it
// is missing. A symbolic link as the last component is followed only when its owner is `user`
// (the rule of the kernel's protected_symlinks, kept in every directory): a link owned by
// anybody else is refused as kForeignLink, and a link swapped between the check and the open
// is refused too. Whatever else the path names is opened without blocking in open(): a FIFO or
// a device is the user's choice (/dev/null, a pipe to another program).
OpenedFile open_for_append(const std::string& path, uint32_t user = effective_user());

// The whole of a regular file (open_regular_for_reading's rules), or none with *why set: "no
// such file", "it is a directory, not a file", or the system's reason.
std::optional<std::string> read_regular_file(const std::string& path, std::string* why);

// Writes bytes to path through a new file beside it that is then renamed over path, so that
// nobody ever reads half a file and a failed write leaves what was there. The new file has an
// ordinary file's permissions (0666 less the umask): a certificate or a profile is meant to be
// shared. Empty on success, else "PATH: why".
std::string write_file_atomically(const std::string& path, std::string_view bytes);

// Makes a write past the process's file size limit (`ulimit -f`) fail with EFBIG, as a write
// to a full disk fails, instead of ending the program with SIGXFSZ: the ledger tells a failed
// write once and the operation goes on, a log file says it could not be written. Once, at the
// start of a program (qorvemo, the windows); nothing to do where there is no such signal.
void let_writes_past_the_size_limit_fail();

// The name of the new file write_file_atomically writes first: beside path, so that the rename
// stays within one file system, and unlikely to be taken (it is created exclusively anyway).
std::string temporary_name_beside(const std::string& path);

}  // namespace qv
