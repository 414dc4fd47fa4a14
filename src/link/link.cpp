/*
 * Clears a stick's link state and maps configurator channels to indexes: 1 gives 0, 40 gives 21.
 */
#include "link/link.h"

#include "link/stick.h"

namespace qv {

void link_context_reset(Stick& stick) { stick.link_context = LinkContext{}; }

uint8_t stick_channel_index(uint8_t configurator_channel) {
  if (configurator_channel >= 1 && configurator_channel <= 39) return configurator_channel - 1;
  return 21;
}

}  // namespace qv
