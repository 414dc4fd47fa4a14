// Text at the border to the Windows API: the program keeps its text in UTF-8 and Windows takes
// and gives UTF-16 (the "W" functions), so that a file name or a port name in any script
// survives the trip. Windows only.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// UTF-8 to UTF-16. Bytes that are no UTF-8 become U+FFFD.
std::wstring utf16_of(std::string_view utf8);
// UTF-16 to UTF-8. An unpaired surrogate becomes U+FFFD.
std::string utf8_of(std::wstring_view utf16);

}  // namespace qv
