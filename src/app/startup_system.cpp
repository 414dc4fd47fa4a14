// The real dependencies of start-up. Kept apart from startup.cpp so that tests of the
// sequence link without the link layer and the serial backend.
#include "app/persisted_settings.h"
#include "app/startup.h"
#include "link/state_machine.h"
#include "serial/port_table.h"
#include "serial/serial.h"

namespace qv {

StartupDeps default_startup_deps() {
  StartupDeps d;
  d.read_value = [](const char* key, const char* name) { return cfg_read_value(key, name); };
  d.create_port_table = [](int capacity) { return port_table_create(capacity); };
  d.free_port_table = [](PortTable* t) { port_table_free(t); };
  d.open_port = [](const char* name, uint32_t baud, const char* parity, int stop_bits,
                   int flow_mode, int* error, int* os_error) {
    return ghw_serial_open(name, baud, parity, stop_bits, flow_mode, error, os_error);
  };
  d.close_port = [](SerialPort* p) { return ghw_serial_close(p); };
  d.bring_up = [](Stick& stick) { return rfw_bring_up(stick); };
  return d;
}

}  // namespace qv
