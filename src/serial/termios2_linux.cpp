// termios2 (TCGETS2/TCSETS2): the only way to ask a Linux tty for an arbitrary baud rate.
// Nothing from <termios.h> may be included here; the kernel header defines its own termios.
#include "serial/termios2_linux.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace qv {

int termios2_set_baud(int fd, uint32_t baud) {
  struct termios2 t {};
  if (ioctl(fd, TCGETS2, &t) != 0) return errno;
  // BOTHER in the output field and in the input field (CIBAUD): both speeds come from the
  // numbers below instead of the Bnnn code.
  t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  t.c_ospeed = baud;
  t.c_ispeed = baud;
  if (ioctl(fd, TCSETS2, &t) != 0) return errno;
  return 0;
}

int termios2_get_baud(int fd, uint32_t* baud) {
  struct termios2 t {};
  if (ioctl(fd, TCGETS2, &t) != 0) return errno;
  *baud = t.c_ospeed;
  return 0;
}

}  // namespace qv
