// Firmware update: the firmware file, loaded whole and checked before anything is sent.
//
// A firmware file ("*.vfw") is programmed unchanged, header included. Its first ten bytes,
// all little-endian:
//   0  4  CRC-32 of bytes 4 .. end of file, or "SDEM" (53 44 45 4D) for a debug image
//   4  2  block count: the file's length / 128
//   6  4  "RSBS"
// A debug image may have any length; its block count and CRC are not looked at. The image is
// sent in numbered 128-byte blocks; the last block of a file whose length is no multiple of
// 128 is filled up with 0xFF.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link/stick.h"

namespace qv {

inline constexpr size_t kFirmwareBlockSize = 128;
inline constexpr size_t kFirmwareHeaderSize = 10;
// Block numbers go out as 16 bits, so no image may need more blocks than this: a longer one
// would wrap the numbers and overwrite the start of the sensor's flash.
inline constexpr uint32_t kFirmwareMaxBlocks = 65535;
inline constexpr uint64_t kFirmwareMaxLength = uint64_t{kFirmwareMaxBlocks} * kFirmwareBlockSize;
inline constexpr uint8_t kFirmwarePadByte = 0xFF;

// The CRC-32 of ISO-HDLC / IEEE 802.3: reflected polynomial 0xEDB88320, initial value all ones,
// final value complemented; "123456789" gives 0xCBF43926. Table-driven, one pass.
uint32_t firmware_crc32(std::span<const uint8_t> bytes);

// A loaded firmware file: owns its bytes, so the buffer goes with the record on every path.
struct FirmwareImage {
  // The file's bytes followed by kFirmwareBlockSize bytes of 0xFF, so every block, the last
  // one too, can be read whole. (A file longer than any image holds only its header here:
  // the checks refuse it from that.)
  std::vector<uint8_t> bytes;
  uint64_t length = 0;  // the file's length, without the padding
  bool debug = false;   // "SDEM" in place of the CRC: block count and CRC unchecked

  // The number of 128-byte blocks that hold the file (0 for an empty file).
  uint32_t block_count() const {
    return length == 0 ? 0 : static_cast<uint32_t>((length - 1) / kFirmwareBlockSize + 1);
  }
  // Block n < block_count(): its 128 bytes.
  std::span<const uint8_t, kFirmwareBlockSize> block(uint32_t n) const {
    return std::span<const uint8_t, kFirmwareBlockSize>(bytes.data() + n * kFirmwareBlockSize,
                                                        kFirmwareBlockSize);
  }
  // A block whose bytes are all 0xFF is empty; the update never sends it.
  bool block_empty(uint32_t n) const;
  uint32_t empty_block_count() const;
};

// The outcome of a load: result 0 and the image, or 1 and the text naming the failure (the
// image is then empty: nothing stays allocated).
struct FirmwareLoad {
  int result = 0;
  std::string error;
  FirmwareImage image;
};

// How many bytes of a file of `length` bytes the load reads: all of them, or only the header
// for a file longer than any image (so the buffer never exceeds kFirmwareMaxLength + 128).
uint64_t firmware_bytes_to_read(uint64_t length);

// The image as the load builds it, from file bytes in memory: the first
// firmware_bytes_to_read(file.size()) bytes, padded.
FirmwareImage firmware_image_of(std::span<const uint8_t> file);

// The checks on an image in memory, in this order; the first failure gives 1 and its text
// (%s is `path`):
//   "RSBS" at 6..9, else                                           "%s wrong firmware !"
//   a debug image longer than 65535 blocks                         "%s has more than 65535
//                                                                   blocks !"
//   "SDEM" at 0..3: a debug image (image.debug, which the front end tells the user about); the
//   two checks below are skipped
//   block count x 128 equals the length, else                      "%s bad file size !"
//   CRC-32 of bytes 4..length-1 equals the value at 0, else        "%s bad CRC !"
// image.debug is set from the header. The image's bytes hold at least the header.
[[nodiscard]] int firmware_check(FirmwareImage& image, std::string_view path, std::string* error);

// Loads `path` whole and checks it. Before the checks: "%s not found !" (no such file),
// "%s is a FIFO, not a firmware file !" (likewise a directory, a device, a socket: nothing but
// a regular file, or a link to one, is opened, so a FIFO never blocks the load),
// "%s open error !", "%s memory error !", "%s read error !" (fewer bytes than the length).
// The file is closed before this returns, whatever the outcome.
FirmwareLoad firmware_load(const std::string& path);

struct DeviceRecord;

// Block request (132 bytes): 0x08 to one sensor, 0x09 broadcast; 0x00; block number, 16 bits
// LE; the block's 128 bytes. An addressed block is acknowledged with message code 0x88:
// status 0 accepted (with request byte 1 echoed), 1 busy, anything else an error number. A
// broadcast block counts as acknowledged when the stick confirms it went out (0xC4).
inline constexpr uint8_t kRequestBlock = 0x08;
inline constexpr uint8_t kRequestBroadcastBlock = 0x09;
// A sensor that answers busy this many times in a row for one block has failed that attempt:
// without a bound it could keep the update waiting for ever.
inline constexpr unsigned kMaxBusyInARow = 100;

// Sends block n to target (nullptr: broadcast) and waits for its acknowledgement: busy answers
// are repeated after 300 ms, timeouts (1000 ms) and errors retried after 30 k^2 + 300 ms, at
// most 8 attempts. Progress goes to the detail part; each retry adds one to *retries when
// given. 0, or 31 not written, 41 never acknowledged, 49 the last attempt ended with an error
// status. *stayed_busy (when given) tells whether the last attempt ended in busy answers only:
// a 41 then means the sensor answered, but never took the block. *refused_over_a_copy (when
// given) is set when an attempt was refused as written over bytes not erased (status 5) after
// an earlier one went unanswered: that attempt's copy reached the flash unlike the block, so it
// was damaged on the line (two bytes damaged alike pass the line's XOR check), and no attempt
// can write the block until the flash is erased again.
[[nodiscard]] int firmware_send_block(Stick& stick, const DeviceRecord* target,
                                      std::span<const uint8_t, kFirmwareBlockSize> block,
                                      uint16_t n, uint32_t* retries = nullptr,
                                      bool* stayed_busy = nullptr,
                                      bool* refused_over_a_copy = nullptr);

// An addressed update gets over at most this many failures of the steps it sends only once
// (the switch, the erase and its polls, the finish; the blocks have their own attempts), and
// of blocks refused over a damaged copy: each is a request or its acknowledgement lost or
// damaged on the way, after which the update finds out where the sensor stands and goes on
// from there. The bound keeps a sensor that has gone quiet from holding the update for long:
// each recovery costs a few seconds (a block's, the blocks before it once more).
inline constexpr unsigned kFirmwareRecoveries = 4;

// Programs a loaded firmware image (firmware_load) through the stick into target (nullptr:
// every sensor on the channel): switch to the bootloader (skipped for a record whose scan
// reported it), erase and its wait, the blocks in order (empty ones skipped), finish. The
// phases and retries are steps of the stick's Observer; each block is announced as progress
// with the blocks sent so far, the blocks to send and the retries so far, and once more when
// all are sent. The code 0 when the sensor acknowledged the finish, or when after a lost
// acknowledgement of the finish the sensor runs an application again; otherwise the failure's
// code with its text: 31/41/49 a command or block, 91 the erase did not finish, 49 a switch or
// finish refused only through its status. The stick's DumpSuppressMask is 7 while it programs
// and 0 afterwards, whatever the outcome.
//
// Recovery, addressed updates only. A switch, erase, erase poll or finish left unacknowledged
// (41) was either lost on its way to the sensor or taken and its acknowledgement lost on the
// way back. Only the sensor can tell which, so the update asks it by a scan (up to three, into
// a DeviceList of the update's own: the caller's list, and the records it holds, stay as they
// were; the scan's exclusions end with the next scan's opening) and goes on from where it is:
//   switch   after the switch time: in its bootloader, the switch was taken and the erase
//            follows; in its application, the switch is sent again
//   erase    no scan: the sensor is in its bootloader, and an erase may be repeated, so it is
//            sent again and waited for as before (after a lost poll answer too)
//   finish   after a restart's time: running an application, it has restarted from the
//            finished image (an erased sensor has nothing else to run) and the update has
//            succeeded; in its bootloader, the finish is sent again. (A sensor that took the
//            finish over a damaged image is back in its bootloader as well: the second finish
//            is acknowledged, and the caller's confirmation finds it there.)
//   a block  refused over a damaged copy of its own (firmware_send_block): erase again and
//            send the blocks from the first
// Each failure, each scan's finding and the way on are steps of the Observer. A sensor that no
// scan finds, or a failure beyond kFirmwareRecoveries in one update, ends the update with the
// failure that asked for the recovery: its code and text as without one. Any other refusal (a
// status, 49, 91) is the sensor's answer and is never recovered, nor is a port that failed
// (31, 37).
// A broadcast has no one sensor to ask: its failures end it as they come.
[[nodiscard]] Outcome firmware_update(Stick& stick, const DeviceRecord* target,
                                      const FirmwareImage& image);

}  // namespace qv
