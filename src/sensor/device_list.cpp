#include "sensor/device_list.h"

#include <algorithm>
#include <cstdio>

namespace qv {

void device_list_clear(DeviceList& list) { list = DeviceList{}; }

bool device_list_insert(DeviceList& list, const DeviceRecord& record) {
  auto& records = list.records;
  const auto used_end = records.begin() + static_cast<std::ptrdiff_t>(list.count);

  const auto old = std::find_if(records.begin(), used_end,
                                [&](const DeviceRecord& r) { return r.address == record.address; });
  if (old != used_end) {
    std::move(old + 1, used_end, old);
    --list.count;
    records[list.count] = DeviceRecord{};
  }
  // Full: the list keeps the sensors it already holds. The dropped sensor is never excluded,
  // so it answers every cycle, but it never adds or refreshes a record and the scan still ends.
  if (list.count == kDeviceListCapacity) return false;

  const auto end = records.begin() + static_cast<std::ptrdiff_t>(list.count);
  const auto at = std::find_if(records.begin(), end,
                               [&](const DeviceRecord& r) { return r.rssi < record.rssi; });
  std::move_backward(at, end, end + 1);
  *at = record;
  ++list.count;
  return true;
}

const DeviceRecord* device_list_find(const DeviceList& list, uint32_t address) {
  for (size_t i = 0; i < list.count; ++i)
    if (list.records[i].address == address) return &list.records[i];
  return nullptr;
}

std::string hex_address(uint32_t address) {
  char text[9];
  std::snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(address));
  return text;
}

}  // namespace qv
