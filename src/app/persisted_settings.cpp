#include "app/persisted_settings.h"

#include "app/command_line.h"

// The store itself (cfg_read_value, cfg_write_value, cfg_store_location) is chosen by the
// build: settings_store_registry.cpp on Windows, settings_store_qsettings.cpp elsewhere.

namespace qv {

uint32_t advanced_code_from_stored(const std::optional<std::string>& text) {
  if (!text) return kDefaultAdvancedCode;
  std::string_view t = *text;
  while (!t.empty() && is_white_space(t.front())) t.remove_prefix(1);
  const auto n = leading_integer(t);
  return n && n->in_range(0, kMaxAdvancedCode) ? static_cast<uint32_t>(n->value)
                                               : kDefaultAdvancedCode;
}

uint32_t advanced_access_code() {
  return advanced_code_from_stored(cfg_read_value(kCfgKeyPath, kCfgAdvancedCode));
}

}  // namespace qv
