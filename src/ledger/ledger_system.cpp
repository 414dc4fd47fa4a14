// What the ledger takes from the system on every system: randomness for event ids and the
// time. Where its file lives and whose names it records are in ledger_system_posix.cpp and
// ledger_system_win32.cpp.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <random>
#include <string>

#include "ledger/ledger.h"

namespace qv {

std::string new_event_id() {
  static std::random_device device;
  static std::mt19937_64 bits(
      (static_cast<uint64_t>(device()) << 32) ^ device() ^
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  // One generator for the process: threads that record at once (each its own connection) must
  // not draw the same state, which would give two events one id and keep only the first.
  static std::mutex drawing;
  uint64_t hi = 0, lo = 0;
  {
    const std::lock_guard<std::mutex> lock(drawing);
    hi = bits();
    lo = bits();
  }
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
