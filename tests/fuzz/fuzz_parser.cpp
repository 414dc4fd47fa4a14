// libFuzzer target for the receive parser: the input is split into reads of the sizes its
// first bytes choose, and every frame the parser reports must be one that the stream held.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "link/frame.h"
#include "link/stick.h"
#include "platform/byte_order.h"
#include "platform/trace.h"

namespace {
void check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    qv::set_trace_sink(qv::trace_sink_discard());
    return true;
  }();
  (void)quiet;
  if (size < 1) return 0;
  qv::Stick stick;                         // a parser that has seen nothing yet
  const size_t chunk = 1 + data[0] % 100;  // reads of at most 100 bytes, as from the port
  data += 1;
  size -= 1;
  for (size_t at = 0; at < size; at += chunk) {
    const size_t n = size - at < chunk ? size - at : chunk;
    const uint8_t* cursor = data + at;
    auto remaining = static_cast<uint16_t>(n);
    while (uint16_t plen = qv::rfw_parse(stick, &cursor, &remaining)) {
      const auto& f = stick.link_context.rx_frame;
      check(plen >= 4 && plen <= 261);
      check(qv::load_le16(&f[1]) + 4u == plen);
      check(remaining < n);
      check((cursor == nullptr) == (remaining == 0));
      if (cursor) check(cursor > data + at && cursor <= data + at + n);
    }
    check(cursor == nullptr && remaining == 0);
  }
  return 0;
}
