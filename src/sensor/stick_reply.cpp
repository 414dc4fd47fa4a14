// Reply waits for the stick commands of the sensor operations.
#include "sensor/stick_reply.h"

#include "link/frame.h"
#include "link/link.h"
#include "platform/clock.h"
#include "platform/trace.h"

namespace qv {

int sensor_wait_stick_reply(uint8_t type, uint32_t limit_ms, const char* rx_prefix) {
  // Set once, so frames that do not match never extend the wait.
  link_context.tick_base = tick_now();
  for (;;) {
    const int n = rfw_read(rx_raw.data(), kRxRawSize);
    if (n < 0) return kReadFailed;
    if (n > 0) {
      rfw_dump(rx_raw.data(), static_cast<uint32_t>(n), rx_prefix, static_cast<unsigned>(n));
      const uint8_t* cursor = rx_raw.data();
      auto remaining = static_cast<uint16_t>(n);
      // One read can hold several frames; those of another type or with a nonzero status are
      // passed over.
      while (const uint16_t plen = rfw_parse(&cursor, &remaining)) {
        const uint8_t got = link_context.rx_frame[kRxType];
        trace("PLEN %u RX %02x\n", static_cast<unsigned>(plen), got);
        if (got == type && plen >= 5 && link_context.rx_frame[kRxStatus] == 0) return kOk;
      }
    }
    // Tested after the read, so even a limit of 0 reads the port once.
    if (ms_since(link_context.tick_base) > limit_ms) return kNoReply;
    rfw_pause(limit_ms);
  }
}

}  // namespace qv
