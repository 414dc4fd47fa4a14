// The DeviceList: the sensors the last scan through one stick found, strongest first. One per
// stick, kept beside it (app/stick_session.h); the operations that fill or empty it take it as
// a parameter.
//
// At most 20 records, in descending order of RSSI; among equal values the one heard first stays
// ahead. Emptied by the start of a scan, the Clear command and the RF channel scan. Other code
// holds references to records between scans (list lines, the selected sensor, targets), so
// records change places only while a scan runs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qv {

struct DeviceRecord {
  uint32_t address = 0;
  uint8_t rssi = 0;
  std::array<char, 19> rf_version{};        // "%u.%u.%u"
  int32_t in_bootloader = 0;                // 1 when the sensor runs its bootloader
  std::array<char, 20> firmware_version{};  // "%s%u.%u.%u_%u", "BL " prefix in the bootloader
  uint8_t seen = 0;                         // scan only: heard in the current cycle
};

inline constexpr size_t kDeviceListCapacity = 20;

struct DeviceList {
  std::array<DeviceRecord, kDeviceListCapacity> records{};
  size_t count = 0;
};

// Zeroes every record and sets the count to 0.
void device_list_clear(DeviceList& list);

// Places a sensor's record by its rssi: a record with the same address is taken out first (the
// sensor keeps only its latest reply), then the new one goes before the first record with a
// strictly lower rssi, so among equal values the earlier stays ahead. A record that would be
// the 21st is dropped. True when the record was placed.
bool device_list_insert(DeviceList& list, const DeviceRecord& record);

// The record of the sensor with this address, or nullptr.
const DeviceRecord* device_list_find(const DeviceList& list, uint32_t address);

// A sensor's address as it is shown and typed: eight lower-case hex digits.
std::string hex_address(uint32_t address);

}  // namespace qv
