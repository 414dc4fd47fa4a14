// Building, fetching and parsing StickFrames.
//
// Resynchronisation: the parser hunts for 0x02, reads type and length, refuses a length above
// 257 (the frame would not fit rx_frame) and then takes L body bytes and the check byte. A bad
// length or check byte drops the frame with one diagnostic line and hunting starts again with
// the next byte; nothing is sent back to the stick.
#include "link/frame.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/clock.h"
#include "platform/trace.h"
#include "serial/serial.h"

namespace qv {

namespace {

constexpr size_t kHeaderWithDestination = 11;
constexpr size_t kHeaderWithoutDestination = 7;
constexpr uint8_t kRxHunting = 0;
constexpr uint8_t kRxHeader = 1;
constexpr uint8_t kRxBody = 2;

bool write_all(const uint8_t* data, uint32_t count) {
  uint32_t written = 0;
  return ghw_serial_write(stick_port, data, count, &written) == 1 && written == count;
}

uint8_t xor_of(const uint8_t* data, size_t count, uint8_t start) {
  for (size_t i = 0; i < count; ++i) start ^= data[i];
  return start;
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

int send_frame(const uint32_t* destination, const uint8_t* payload, uint16_t length,
               uint16_t mask_from, uint16_t mask_count) {
  uint8_t* header = tx_buffer.data();
  header[0] = kStartByte;
  size_t pin_at;
  if (destination) {
    header[1] = kTypeRequestTo;
    wr_le16(header + 2, static_cast<uint16_t>(length + 7));
    wr_le32(header + 4, *destination);
    pin_at = 8;
  } else {
    header[1] = kTypeRequest;
    wr_le16(header + 2, static_cast<uint16_t>(length + 3));
    pin_at = 4;
  }
  const auto pin = static_cast<uint32_t>(ConfiguratorPin);
  header[pin_at] = static_cast<uint8_t>(pin >> 16);
  header[pin_at + 1] = static_cast<uint8_t>(pin >> 8);
  header[pin_at + 2] = static_cast<uint8_t>(pin);
  const size_t header_size = destination ? kHeaderWithDestination : kHeaderWithoutDestination;

  uint8_t check = xor_of(header, header_size, 0);
  check = xor_of(payload, length, check);

  if (!(DumpSuppressMask & 0x01)) {
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "TXmsgH %u chk=%02x: ", static_cast<unsigned>(header_size),
                  check);
    dump_masked(prefix, header, header_size, pin_at, 3);
    dump_masked("TXmsg " + std::to_string(length) + ": ", payload, length, mask_from, mask_count);
  }
  ghw_serial_purge(stick_port);
  if (!write_all(header, static_cast<uint32_t>(header_size))) return kFrameNotWritten;
  if (length && !write_all(payload, length)) return kFrameNotWritten;
  if (!write_all(&check, 1)) return kFrameNotWritten;
  return kOk;
}

}  // namespace

uint16_t rd_le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t rd_le24(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16; }
uint32_t rd_le32(const uint8_t* p) { return rd_le24(p) | uint32_t{p[3]} << 24; }
void wr_le16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
uint8_t* wr_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
  return p + 4;
}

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

int rfw_send_frame(const uint32_t* destination, const uint8_t* payload, uint16_t length) {
  return send_frame(destination, payload, length, 0, 0);
}

int rfw_send_frame_masked(const uint32_t* destination, const uint8_t* payload, uint16_t length,
                          uint16_t mask_from, uint16_t mask_count) {
  return send_frame(destination, payload, length, mask_from, mask_count);
}

int rfw_read(uint8_t* buffer, uint16_t capacity) {
  uint32_t got = 0;
  if (ghw_serial_read(stick_port, buffer, capacity, &got) != 1) return -kReadFailed;
  return static_cast<int>(got);
}

uint16_t rfw_parse(const uint8_t** cursor, uint16_t* remaining) {
  LinkContext& l = link_context;
  const uint8_t* p = *cursor;
  uint16_t left = p ? *remaining : 0;
  while (left > 0) {
    const uint8_t b = *p++;
    --left;
    switch (l.rx_state) {
      case kRxHunting:
        if (b == kStartByte) {
          l.rx_check = kStartByte;
          l.rx_pos = 0;
          l.rx_state = kRxHeader;
        }
        break;
      case kRxHeader: {
        l.rx_frame[l.rx_pos++] = b;
        l.rx_check ^= b;
        if (l.rx_pos < 3) break;
        const uint16_t body = rd_le16(&l.rx_frame[1]);
        if (body > kMaxBodyLength) {
          trace("RFW RXERR PKTSIZ %u\n", static_cast<unsigned>(body) + 3);
          l.rx_state = kRxHunting;
        } else {
          l.rx_expected = static_cast<uint16_t>(body + 3);
          l.rx_state = kRxBody;
        }
        break;
      }
      default:  // kRxBody
        if (l.rx_pos < l.rx_expected) {
          l.rx_frame[l.rx_pos++] = b;
          l.rx_check ^= b;
          break;
        }
        l.rx_state = kRxHunting;
        if (b != l.rx_check) {
          trace("RFW RXERR CHK %02x calc%02x\n", b, l.rx_check);
          break;
        }
        *cursor = left ? p : nullptr;
        *remaining = left;
        return static_cast<uint16_t>(l.rx_expected + 1);
    }
  }
  *cursor = nullptr;
  *remaining = 0;
  return 0;
}

void rfw_idle(uint32_t ms) { ghw_serial_wait_input(stick_port, ms); }

void rfw_pause(uint32_t limit_ms) {
  constexpr uint32_t kPollPauseMs = 10;
  const uint32_t elapsed = ms_since(link_context.tick_base);
  // One past the limit, so that the poll after the pause sees the limit exceeded.
  const uint32_t left = elapsed > limit_ms ? 0 : limit_ms - elapsed + 1;
  rfw_idle(left < kPollPauseMs ? left : kPollPauseMs);
}

}  // namespace qv
