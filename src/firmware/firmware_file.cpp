// Loading and checking a firmware file.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "firmware/firmware.h"
#include "platform/byte_order.h"
#include "platform/files.h"

namespace qv {

namespace {

constexpr int kLoadError = 1;  // every load failure; the text tells them apart
constexpr size_t kCrcOffset = 0;
constexpr size_t kBlockCountOffset = 4;
constexpr size_t kMarkerOffset = 6;
constexpr uint8_t kMarker[] = {'R', 'S', 'B', 'S'};
constexpr uint8_t kDebugMark[] = {'S', 'D', 'E', 'M'};
constexpr uint32_t kCrcPolynomial = 0xEDB88320;

constexpr std::array<uint32_t, 256> make_crc_table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < table.size(); ++i) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ kCrcPolynomial : c >> 1;
    table[i] = c;
  }
  return table;
}

// Built by the compiler: there is nothing left to set up at run time.
constexpr std::array<uint32_t, 256> kCrcTable = make_crc_table();
static_assert(kCrcTable[1] == 0x77073096 && kCrcTable[255] == 0x2D02EF8D);

int fail(std::string* error, std::string_view path, std::string_view what) {
  *error = std::string(path).append(what);
  return kLoadError;
}

bool has(const FirmwareImage& image, size_t offset, std::span<const uint8_t> text) {
  return std::equal(text.begin(), text.end(), image.bytes.begin() + offset);
}

FirmwareLoad failed(std::string_view path, std::string_view what) {
  FirmwareLoad load;
  load.result = fail(&load.error, path, what);
  return load;
}

}  // namespace

uint32_t firmware_crc32(std::span<const uint8_t> bytes) {
  uint32_t crc = 0xFFFFFFFF;
  for (uint8_t b : bytes) crc = kCrcTable[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

bool FirmwareImage::block_empty(uint32_t n) const {
  const auto b = block(n);
  return std::all_of(b.begin(), b.end(), [](uint8_t v) { return v == kFirmwarePadByte; });
}

uint32_t FirmwareImage::empty_block_count() const {
  uint32_t empty = 0;
  for (uint32_t n = 0; n < block_count(); ++n) empty += block_empty(n) ? 1 : 0;
  return empty;
}

uint64_t firmware_bytes_to_read(uint64_t length) {
  return length <= kFirmwareMaxLength ? length : kFirmwareHeaderSize;
}

FirmwareImage firmware_image_of(std::span<const uint8_t> file) {
  FirmwareImage image;
  image.length = file.size();
  const auto held = static_cast<size_t>(firmware_bytes_to_read(file.size()));
  image.bytes.assign(held + kFirmwareBlockSize, kFirmwarePadByte);
  std::copy_n(file.begin(), held, image.bytes.begin());
  return image;
}

int firmware_check(FirmwareImage& image, std::string_view path, std::string* error) {
  // A file shorter than the header meets the padding here and fails as no firmware file.
  if (!has(image, kMarkerOffset, kMarker)) return fail(error, path, " wrong firmware !");
  image.debug = has(image, kCrcOffset, kDebugMark);
  if (image.debug) {
    if (image.length > kFirmwareMaxLength) {
      return fail(error, path,
                  " has more than " + std::to_string(kFirmwareMaxBlocks) + " blocks !");
    }
    return 0;
  }
  const uint32_t blocks = load_le16(&image.bytes[kBlockCountOffset]);
  if (uint64_t{blocks} * kFirmwareBlockSize != image.length)
    return fail(error, path, " bad file size !");
  // From here the length is a whole number of blocks, at most 65535: the bytes hold it all.
  const std::span<const uint8_t> covered(image.bytes.data() + kBlockCountOffset,
                                         static_cast<size_t>(image.length) - kBlockCountOffset);
  if (firmware_crc32(covered) != load_le32(&image.bytes[kCrcOffset]))
    return fail(error, path, " bad CRC !");
  return 0;
}

FirmwareLoad firmware_load(const std::string& path) {
  FirmwareLoad load;
  FirmwareImage& image = load.image;
  {
    // A FIFO or a device is refused before it is opened: opening a FIFO would wait for a
    // writer for ever. The length is the opened file's own.
    const OpenedFile file = open_regular_for_reading(path);
    switch (file.refusal) {
      case FileRefusal::kNone:
        break;
      case FileRefusal::kMissing:
        return failed(path, " not found !");
      case FileRefusal::kNotRegular:
        return failed(path,
                      " is " + std::string(file_kind_text(file.kind)) + ", not a firmware file !");
      default:
        return failed(path, " open error !");
    }
    image.length = file.size;
    const uint64_t to_read = firmware_bytes_to_read(image.length);
    if (to_read + kFirmwareBlockSize > image.bytes.max_size())
      return failed(path, " memory error !");
    image.bytes.assign(static_cast<size_t>(to_read) + kFirmwareBlockSize, kFirmwarePadByte);
    const auto want = static_cast<size_t>(to_read);
    if (std::fread(image.bytes.data(), 1, want, file.file.get()) != want ||
        std::ferror(file.file.get()))
      return failed(path, " read error !");
  }  // closed here, before the checks
  load.result = firmware_check(image, path, &load.error);
  if (load.result != 0) load.image = FirmwareImage{};
  return load;
}

}  // namespace qv
