#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

#include "cli/standard_descriptors.h"

namespace qv {

namespace {

bool is_closed(int fd) { return fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

}  // namespace

StandardDescriptors claim_standard_descriptors() {
  StandardDescriptors d;
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (!is_closed(fd)) continue;
    if (fd == STDOUT_FILENO) d.out_closed = true;
    // The lowest free number: this one, as those below it are open by now.
    const int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null != -1 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
  return d;
}

}  // namespace qv
