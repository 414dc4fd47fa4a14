// The port table itself, whatever fills it: allocation, recording a device under its port
// number, and the test that an interface path names the stick. port_table_sysfs.cpp (Linux) and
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
  return table;
}

void port_table_free(PortTable* table) { delete table; }

void port_table_record(PortTable* table, int port_number, const std::string& interface_path,
                       const std::string& device_path) {
  if (!table || port_number < 0 || port_number >= static_cast<int>(table->entries.size())) return;
  PortEntry& entry = table->entries[static_cast<size_t>(port_number)];
  ++entry.seen_count;
  // A tty of another driver family with the stick's number, walked later, must not hide it.
  if (interface_path_names_stick(entry.interface_path) &&
      !interface_path_names_stick(interface_path))
    return;
  entry.interface_path = interface_path.substr(0, kMaxInterfacePathLength);
  entry.device_path = device_path;
}

bool interface_path_names_stick(const std::string& interface_path) {
  return interface_path.find("ftdibus") != std::string::npos &&
         interface_path.find("vid_0403") != std::string::npos &&
         interface_path.find("pid_6015") != std::string::npos;
}

}  // namespace qv
