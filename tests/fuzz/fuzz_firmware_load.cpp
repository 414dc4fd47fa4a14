// libFuzzer target for the firmware file checks: the input is a file's bytes, checked in memory
// exactly as firmware_load checks what it has read. Whatever the bytes, the checks end with 0 or
// 1, the text of a failure names the file, and an image that passes holds the file unchanged
// followed by the 0xFF padding, in at most 65535 blocks.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "firmware/firmware.h"
#include "platform/byte_order.h"

namespace {
void check(bool ok) {
  if (!ok) std::abort();
}
constexpr const char* kPath = "fuzz.vfw";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> file(data, size);
  qv::FirmwareImage image = qv::firmware_image_of(file);
  check(image.bytes.size() <= qv::kFirmwareMaxLength + qv::kFirmwareBlockSize);
  std::string error;
  const int rc = qv::firmware_check(image, kPath, &error);
  if (rc != 0) {
    check(rc == 1 && error.rfind(kPath, 0) == 0 && error.size() > std::string(kPath).size());
    return 0;
  }
  check(error.empty());
  check(size >= qv::kFirmwareHeaderSize && image.length == size);
  check(image.block_count() <= qv::kFirmwareMaxBlocks);
  check(image.bytes.size() == size + qv::kFirmwareBlockSize);
  check(std::equal(file.begin(), file.end(), image.bytes.begin()));
  check(std::all_of(image.bytes.begin() + static_cast<std::ptrdiff_t>(size), image.bytes.end(),
                    [](uint8_t b) { return b == qv::kFirmwarePadByte; }));
  if (!image.debug) {
    check(size % qv::kFirmwareBlockSize == 0 && qv::load_le16(data + 4) == image.block_count());
    check(qv::firmware_crc32(file.subspan(4)) == qv::load_le32(data));
  }
  // Every block can be read whole, the last one too.
  uint32_t empty = 0;
  for (uint32_t n = 0; n < image.block_count(); ++n) empty += image.block_empty(n) ? 1 : 0;
  check(empty == image.empty_block_count());
  return 0;
}
