// Baud rates outside the classic Bnnn table (the stick's 250000) through the Linux termios2
// interface. Kept in its own translation unit because <asm/termbits.h> redefines the structures
// of <termios.h>; callers see only these two plain functions.
#pragma once

#include <cstdint>

namespace qv {

// Sets input and output speed of the tty on fd to baud bits per second (BOTHER), leaving every
// other setting as it is. 0, or an errno value.
int termios2_set_baud(int fd, uint32_t baud);
// Reads back the output speed in bits per second. 0, or an errno value.
int termios2_get_baud(int fd, uint32_t* baud);

}  // namespace qv
