#include "link/link.h"

#include <cstring>

namespace qv {

LinkContext link_context{};
std::array<uint8_t, kTxBufferSize> tx_buffer{};
std::array<uint8_t, kRxRawSize> rx_raw{};
uint8_t DumpSuppressMask = 0;
int32_t ConfiguratorPin = 0;
uint8_t ConfiguratorChannel = 0;
SerialPort* stick_port = nullptr;

void link_context_reset() { link_context = LinkContext{}; }

uint8_t stick_channel_index(uint8_t configurator_channel) {
  if (configurator_channel >= 1 && configurator_channel <= 39) return configurator_channel - 1;
  return 21;
}

}  // namespace qv
