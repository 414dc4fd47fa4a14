// Building, fetching and parsing StickFrames.
//
// Resynchronisation: the parser hunts for 0x02, reads type and length, refuses a length above
// 257 (the frame would not fit rx_frame) and then takes L body bytes and the check byte. A bad
// length or check byte drops the frame with one diagnostic line and hunting starts again with
// the next byte; nothing is sent back to the stick.
//
// A frame that stops half-way is dropped, as the stick drops one after 50 ms of silence: one
// damaged length byte would otherwise make the parser take the next L + 3 bytes, the replies to
// later requests among them, as that frame's body. It is dropped when a read finds the line
// silent more than 50 ms after the last bytes came, and when a new request is sent (every reply
// the parser then sees belongs to that request). A frame that arrives whole is never affected.
#include "link/frame.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/byte_order.h"
#include "platform/clock.h"
#include "platform/trace.h"
#include "serial/serial.h"

namespace qv {

namespace {

constexpr size_t kHeaderWithDestination = 11;
constexpr size_t kHeaderWithoutDestination = 7;
constexpr size_t kPinBytes = 3;
constexpr uint8_t kParseHunting = 0;
constexpr uint8_t kParseHeader = 1;
constexpr uint8_t kParseBody = 2;
constexpr uint32_t kPartialFrameSilenceMs = 50;

bool write_all(Stick& stick, const uint8_t* data, uint32_t count) {
  uint32_t written = 0;
  return ghw_serial_write(stick.port, data, count, &written) == 1 && written == count;
}

// One transmit dump line in which the bytes [mask_from, mask_from + mask_count) show as "**":
// the trace goes to a console or a file, and PINs are secrets.
void dump_masked(std::string line, const uint8_t* bytes, size_t count, size_t mask_from,
                 size_t mask_count) {
  if (count == 0) {
    trace_text(line);  // just the prefix, as rfw_dump does
    return;
  }
  char hex[4];
  for (size_t i = 0; i < count; ++i) {
    if (i) line += ' ';
    if (i >= mask_from && i - mask_from < mask_count) {
      line += "**";
    } else {
      std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
      line += hex;
    }
  }
  line += '\n';
  trace_text(line);
}

int send_frame(Stick& stick, const uint32_t* destination, const uint8_t* payload, uint16_t length,
               uint16_t mask_from, uint16_t mask_count) {
  uint8_t* header = stick.tx_buffer.data();
  header[0] = kStartByte;
  size_t pin_at;
  if (destination) {
    header[1] = kTypeRequestTo;
    store_le16(header + 2, static_cast<uint16_t>(length + 7));
    store_le32(header + 4, *destination);
    pin_at = 8;
  } else {
    header[1] = kTypeRequest;
    store_le16(header + 2, static_cast<uint16_t>(length + 3));
    pin_at = 4;
  }
  store_be24(header + pin_at, static_cast<uint32_t>(stick.ConfiguratorPin));
  const size_t header_size = destination ? kHeaderWithDestination : kHeaderWithoutDestination;

  uint8_t check = rfw_xor(header, header_size, 0);
  check = rfw_xor(payload, length, check);

  if (!(stick.DumpSuppressMask & 0x01)) {
    // The PIN went into the check byte, so the check byte is a secret too.
    dump_masked("TXmsgH " + std::to_string(header_size) + " chk=**: ", header, header_size, pin_at,
                kPinBytes);
    dump_masked("TXmsg " + std::to_string(length) + ": ", payload, length, mask_from, mask_count);
  }
  ghw_serial_purge(stick.port);
  rfw_parse_drop_partial(stick);
  if (!write_all(stick, header, static_cast<uint32_t>(header_size)) ||
      (length && !write_all(stick, payload, length)) || !write_all(stick, &check, 1)) {
    return rfw_write_failure(stick, kFrameNotWritten);
  }
  return kOk;
}

}  // namespace

void rfw_dump(const uint8_t* bytes, uint32_t count, const char* fmt, ...) {
  char prefix[256];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(prefix, sizeof prefix, fmt, args);
  va_end(args);
  std::string line = prefix;
  if (count == 0) {
    trace_text(line);
    return;
  }
  line.reserve(line.size() + count * 3 + 1);
  char hex[4];
  for (uint32_t i = 0; i < count; ++i) {
    std::snprintf(hex, sizeof hex, i ? " %02x" : "%02x", bytes[i]);
    line += hex;
  }
  line += '\n';
  trace_text(line);
}

uint8_t rfw_xor(const uint8_t* data, size_t count, uint8_t start) {
  for (size_t i = 0; i < count; ++i) start ^= data[i];
  return start;
}

int rfw_send_frame(Stick& stick, const uint32_t* destination, const uint8_t* payload,
                   uint16_t length) {
  return send_frame(stick, destination, payload, length, 0, 0);
}

int rfw_send_frame_masked(Stick& stick, const uint32_t* destination, const uint8_t* payload,
                          uint16_t length, uint16_t mask_from, uint16_t mask_count) {
  return send_frame(stick, destination, payload, length, mask_from, mask_count);
}

int rfw_read(Stick& stick, uint8_t* buffer, uint16_t capacity) {
  uint32_t got = 0;
  if (ghw_serial_read(stick.port, buffer, capacity, &got) != 1) return -kReadFailed;
  const LinkContext& l = stick.link_context;
  if (got == 0 && l.rx_state != kParseHunting &&
      ms_since(l.rx_last_bytes_tick) > kPartialFrameSilenceMs) {
    rfw_parse_drop_partial(stick);
  }
  return static_cast<int>(got);
}

int rfw_write_failure(const Stick& stick, int code) {
  return stick.port && !stick.port->handle_valid ? kReadFailed : code;
}

void rfw_parse_drop_partial(Stick& stick) {
  LinkContext& l = stick.link_context;
  if (l.rx_state == kParseHunting) return;
  trace("RFW RXERR PARTIAL %u\n", static_cast<unsigned>(l.rx_pos) + 1);
  l.rx_state = kParseHunting;
}

uint16_t rfw_parse(Stick& stick, const uint8_t** cursor, uint16_t* remaining) {
  LinkContext& l = stick.link_context;
  const uint8_t* p = *cursor;
  uint16_t left = p ? *remaining : 0;
  const bool took_bytes = left > 0;
  while (left > 0) {
    const uint8_t b = *p++;
    --left;
    switch (l.rx_state) {
      case kParseHunting:
        if (b == kStartByte) {
          l.rx_check = kStartByte;
          l.rx_pos = 0;
          l.rx_state = kParseHeader;
        }
        break;
      case kParseHeader: {
        l.rx_frame[l.rx_pos++] = b;
        l.rx_check ^= b;
        if (l.rx_pos < 3) break;
        const uint16_t body = load_le16(&l.rx_frame[1]);
        if (body > kMaxBodyLength) {
          trace("RFW RXERR PKTSIZ %u\n", static_cast<unsigned>(body) + 3);
          l.rx_state = kParseHunting;
        } else {
          l.rx_expected = static_cast<uint16_t>(body + 3);
          l.rx_state = kParseBody;
        }
        break;
      }
      default:  // kParseBody
        if (l.rx_pos < l.rx_expected) {
          l.rx_frame[l.rx_pos++] = b;
          l.rx_check ^= b;
          break;
        }
        l.rx_state = kParseHunting;
        if (b != l.rx_check) {
          trace("RFW RXERR CHK %02x calc%02x\n", b, l.rx_check);
          break;
        }
        *cursor = left ? p : nullptr;
        *remaining = left;
        return static_cast<uint16_t>(l.rx_expected + 1);
    }
  }
  // The silence rule needs the time only of a frame still open: the clock is read here, once a
  // call ends inside a frame, not on every call (reading it cost a third of the parser's time).
  if (took_bytes && l.rx_state != kParseHunting) l.rx_last_bytes_tick = tick_now();
  *cursor = nullptr;
  *remaining = 0;
  return 0;
}

void rfw_idle(Stick& stick, uint32_t ms) { ghw_serial_wait_input(stick.port, ms); }

}  // namespace qv
