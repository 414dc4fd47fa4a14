// Text crossing from the app layer into Qt: the app layer's texts are UTF-8.
#pragma once

#include <QString>
#include <string_view>

namespace qv {

inline QString to_qstring(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A control's visible text as a screen reader says it: without the mnemonic marker.
inline QString spoken(std::string_view text) { return to_qstring(text).remove(QLatin1Char('&')); }

}  // namespace qv
