// What the ledger takes from the system on every system: randomness for event ids and the
// time. Where its file lives and whose names it records are in ledger_system_posix.cpp and
// ledger_system_win32.cpp.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>

#include "ledger/ledger.h"

namespace qv {

std::string new_event_id() {
  // Drawn from the system's source each time, with no state kept: threads recording at once,
  // and processes forked from one another, would otherwise draw the same ids, and two events of
  // one id are kept as one.
  std::random_device device;
  auto draw64 = [&device] { return static_cast<uint64_t>(device()) << 32 | device(); };
  uint64_t hi = draw64();
  uint64_t lo = draw64();
  hi = (hi & ~0xF000ull) | 0x4000ull;              // version 4
  lo = (lo & ~(0xC0ull << 56)) | (0x80ull << 56);  // variant 10
  char text[37];
  std::snprintf(text, sizeof text, "%08llx-%04llx-%04llx-%04llx-%012llx",
                static_cast<unsigned long long>(hi >> 32),
                static_cast<unsigned long long>((hi >> 16) & 0xFFFF),
                static_cast<unsigned long long>(hi & 0xFFFF),
                static_cast<unsigned long long>(lo >> 48),
                static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFull));
  return text;
}

std::string ledger_time_now() {
  const auto now = std::chrono::system_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
  const std::time_t seconds = static_cast<std::time_t>(ms.count() / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);  // the Windows build's C runtime has it too (cmake/windows.cmake)
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &utc);
  char millis[8];
  std::snprintf(millis, sizeof millis, ".%03dZ", static_cast<int>(ms.count() % 1000));
  return std::string(date) + millis;
}

}  // namespace qv
