// The port table itself, whatever fills it: allocation, recording a device under its port
// number, and the test that a device is the stick. port_table_sysfs.cpp (Linux) and
// port_table_registry.cpp (Windows) fill it.
#include "serial/port_table.h"

#include <new>

namespace qv {

PortTable* port_table_alloc(int capacity) {
  auto* table = new (std::nothrow) PortTable;
  if (!table) return nullptr;
  try {
    table->entries.resize(capacity > 0 ? static_cast<size_t>(capacity) : 0);
  } catch (const std::bad_alloc&) {
    delete table;
    return nullptr;
  }
  for (size_t i = 0; i < table->entries.size(); ++i)
    table->entries[i].port_number = static_cast<int>(i);
  return table;
}

void port_table_free(PortTable* table) { delete table; }

void port_table_record(PortTable* table, int port_number, const PortDevice& device) {
  if (!table || port_number < 0 || port_number >= static_cast<int>(table->entries.size())) return;
  PortEntry& entry = table->entries[static_cast<size_t>(port_number)];
  ++entry.seen_count;
  // A tty of another driver family with the stick's number, walked later, must not hide it.
  if (device_is_stick(entry.device) && !device_is_stick(device)) return;
  entry.device = device;
}

bool device_is_stick(const PortDevice& device) {
  return device.driver == kStickDriver && device.vendor_id == kStickVendorId &&
         device.product_id == kStickProductId;
}

}  // namespace qv
