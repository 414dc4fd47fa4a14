// The standard descriptors the process was started with.
//
// A program started with descriptor 0, 1 or 2 closed (`qorvemo scan >&-`) hands that number to
// the next file it opens: the settings file, the stick's port, the log. A result meant for
// stdout would then go to the stick, and succeed. So before anything is opened, each closed one
// is given /dev/null, and a closed stdout is reported, so that writing a result fails as it
// would have (cli/result_output.h).
//
// standard_descriptors_posix.cpp does this with fcntl(2) and open(2). On Windows
// (standard_descriptors_win32.cpp) a file the program opens never takes the number of a
// standard stream, and writing to a missing stdout fails by itself: nothing to claim.
#pragma once

namespace qv {

struct StandardDescriptors {
  bool out_closed = false;  // stdout was closed at start
};

// Claims the closed standard descriptors; once, at the start of the process.
StandardDescriptors claim_standard_descriptors();

}  // namespace qv
