// The frame codec: sending radio requests, fetching and parsing received bytes, and the
// hexadecimal dump of the diagnostic trace. Numbers in frames are read and written with
// platform/byte_order.h.
#pragma once

#include <cstdint>

#include "link/stick.h"

namespace qv {

// The check byte of a frame: the XOR of its bytes, continued from start.
uint8_t rfw_xor(const uint8_t* data, size_t count, uint8_t start = 0);

// Frames the payload as a radio request (type 0x07 to *destination, or 0x06 without one) with
// the stick's ConfiguratorPin, discards unread input and a half-received frame (replies now
// belong to this request) and writes it to the stick's port. 0, or 31 when the frame was not all
// written (37 when the port went away). The header is built in the stick's tx_buffer.
[[nodiscard]] int rfw_send_frame(Stick& stick, const uint32_t* destination, const uint8_t* payload,
                                 uint16_t length);
// The same for a payload that carries a secret (the setting request's new sensor PIN): the
// mask_count payload bytes from mask_from on go out as they are but show as "**" in the
// "TXmsg" dump, as the ConfiguratorPin does in the header dump.
//
// The check byte is shown as "**" too ("TXmsgH 11 chk=**: "): it is the XOR of every byte of
// the frame, PINs included, so together with the bytes shown it would give away the XOR of
// the PIN bytes.
[[nodiscard]] int rfw_send_frame_masked(Stick& stick, const uint32_t* destination,
                                        const uint8_t* payload, uint16_t length, uint16_t mask_from,
                                        uint16_t mask_count);

// Fetches the bytes that have arrived from the stick port, at most capacity, without waiting.
// Returns their number (0 when nothing arrived), or -kReadFailed when the port failed. A read
// that finds nothing more than 50 ms after the last bytes came drops a half-received frame.
[[nodiscard]] int rfw_read(Stick& stick, uint8_t* buffer, uint16_t capacity);

// Consumes received bytes. Returns PLEN (L + 4) when a complete frame with a correct check
// byte is in rx_frame; *cursor and *remaining then describe the bytes after it (null and 0 when
// none are left). Returns 0 when the bytes ran out first (*cursor null, *remaining 0). The
// parser's state lives in the stick's link_context, so a frame may be split over any number of
// reads.
uint16_t rfw_parse(Stick& stick, const uint8_t** cursor, uint16_t* remaining);

// The code of a write that failed: code itself, or kReadFailed when the port went away with it,
// so that an unplugged stick gives one code whether a read or a write met it first.
int rfw_write_failure(const Stick& stick, int code);

// Drops a half-received frame (its bytes stopped, or a new request makes it stale) with the
// line "RFW RXERR PARTIAL %u\n", the bytes it held from the start byte on; the parser hunts for
// the next start byte. Nothing happens between frames.
void rfw_parse_drop_partial(Stick& stick);

// One diagnostic line: the printf-style prefix, each byte as two lower-case hex digits with
// one blank between, then a line feed. With count 0 only the prefix, without line feed.
void rfw_dump(const uint8_t* bytes, uint32_t count, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

// Idles until input is waiting at the stick port or ms have passed (the pauses between the
// reads of a wait, link/receive.h): returns as soon as a reply arrives, sleeps otherwise.
void rfw_idle(Stick& stick, uint32_t ms);

}  // namespace qv
