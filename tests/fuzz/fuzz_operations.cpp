// libFuzzer target for the code that consumes frames: bring-up, the sensor scan, command and
// setting acknowledgements, the settings exchanges, the reply wait and the way out of
// transparent mode, each against a stick that answers with the input's bytes in virtual time.
// The properties (result codes, time limits, the DeviceList, the settings record) are checked
// by the harness, which aborts on a broken one.
#include <cstddef>
#include <cstdint>

#include "fuzz/operations_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qv::fuzz::run_operations(data, size);
  return 0;
}
