// A firmware image the checks accept, for the tests and benchmarks that flash through a real
// port: the header's block count, marker and CRC-32 right, and no block all 0xFF (the update
// skips such blocks, which would change what goes over the line). The simulator's scenarios
// take it as any image ("crc": "*").
#pragma once

#include <cstdint>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "firmware/firmware.h"
#include "platform/byte_order.h"

namespace qv::test {

inline std::vector<uint8_t> valid_image(uint16_t blocks) {
  std::vector<uint8_t> file(size_t{blocks} * kFirmwareBlockSize);
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 7 + 3);
  store_le16(&file[4], blocks);
  file[6] = 'R', file[7] = 'S', file[8] = 'B', file[9] = 'S';
  store_le32(&file[0], firmware_crc32(std::span<const uint8_t>(file).subspan(4)));
  return file;
}

// valid_image(blocks) written to path; the path.
inline std::string write_valid_image(const std::string& path, uint16_t blocks) {
  const std::vector<uint8_t> image = valid_image(blocks);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  return path;
}

}  // namespace qv::test
