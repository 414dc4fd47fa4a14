// What both systems' file seams share.
#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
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
  // Reached by kOther, and by a value outside the enumeration.
  return "no regular file";
}

OpenedFile refused_file(FileRefusal refusal, FileKind kind, int error) {
  OpenedFile f;
  f.refusal = refusal;
  f.kind = kind;
  f.error = error;
  return f;
}

std::optional<std::string> read_regular_file(const std::string& path, std::string* why) {
  OpenedFile opened = open_regular_for_reading(path);
  switch (opened.refusal) {
    case FileRefusal::kNone:
      break;
    case FileRefusal::kMissing:
      *why = "no such file";
      return std::nullopt;
    case FileRefusal::kNotRegular:
      *why = "it is " + std::string(file_kind_text(opened.kind)) + ", not a file";
      return std::nullopt;
    // Of the remaining refusals open_regular_for_reading returns only kFailed, which carries the
    // errno value strerror needs.
    default:
      *why = std::strerror(opened.error);
      return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  // Only a count of zero ends the loop, not a short one: 5000 bytes arrive as 4096, then 904, then
  // 0.
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, opened.file.get())) > 0;)
    text.append(buffer, n);
  // fread returns 0 at the end of the file and on an error alike, so ferror tells them apart; text
  // read before an error is dropped.
  if (std::ferror(opened.file.get())) {
    *why = std::strerror(errno);
    return std::nullopt;
  }
  return text;
}

std::string temporary_name_beside(const std::string& path) {
  std::random_device random;
  char suffix[16];
  // ".tmp-" and eight hex digits make 13 characters, 14 with the terminator, which fits the 16 of
  // suffix.
  std::snprintf(suffix, sizeof suffix, ".tmp-%08x", static_cast<unsigned>(random()));
  return path + suffix;
}

}  // namespace qv
