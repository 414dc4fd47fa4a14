// The version every program prints for --version: the project's version and the git commit
// the build was made from, so that a bug report names exactly the code that ran.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// The project version, e.g. "0.1.0".
const char* qv_version();
// The commit's short hash, with "-dirty" when tracked files had uncommitted changes, or
// "unknown" for a build outside a git checkout (a source tarball).
const char* qv_git_commit();

// "qorvemo 0.1.0 (git 9e4ba8a1b2c3)".
inline std::string version_line(std::string_view program) {
  return std::string(program) + " " + qv_version() + " (git " + qv_git_commit() + ")";
}

}  // namespace qv
