// The sensor scan: finds the sensors on the stick's current channel and records them in the
// DeviceList, strongest first.
//
// The scan works in cycles because many sensors answer one broadcast. A cycle broadcasts the
// scan request, collects replies for 500 ms, then broadcasts an exclusion naming every sensor
// heard in it, which silences those sensors for the following cycles. The first cycle that
// adds or refreshes no record ends the scan. The exclusions stay in force on the sensors until
// the next scan opens with an empty exclusion (mode 0).
//
// Requests (payload of a radio request without destination, type 0x06):
//
//   scan request       01 05 32 00 00 00 00 00
//   exclusion request  02 mode n address[4] x n   (mode 0 opens a scan, 1 excludes; LE addresses)
//
// Scan reply (0x84 frame, offsets from body byte 0):
//
//   0..3   sender address, LE          17  RF version major
//   4      RSSI, unsigned              18  not used
//   5      message code 0x81           19  bit 7 bootloader, bits 0..4 firmware major
//   6..14  not used                    20  firmware minor
//   15     RF version patch            21  firmware patch
//   16     RF version minor            22..23  build number, LE (printed after '_')
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/protocol.h"
#include "link/stick.h"
#include "sensor/device_list.h"

namespace qv {

inline constexpr uint8_t kRequestScan = 0x01;
inline constexpr uint8_t kRequestExclude = 0x02;
inline constexpr uint8_t kMessageScanReply = answer_code_of(kRequestScan);  // 0x81
inline constexpr uint8_t kExcludeOpen = 0;     // mode 0: forget earlier exclusions
inline constexpr uint8_t kExcludeListed = 1;   // mode 1: silence the sensors listed
inline constexpr size_t kScanReplyBody = 24;   // body bytes a scan reply must hold
inline constexpr size_t kMaxExcluded = 21;     // addresses in one exclusion request, at most
inline constexpr uint32_t kScanWindowMs = 500;
inline constexpr uint32_t kScanOpenConfirmMs = 500;
inline constexpr uint32_t kScanExcludeConfirmMs = 1000;

// Empties the stick's DeviceList and scans through the stick. 0 when the scan is complete (the
// list holds the sensors found, possibly none); 31 when a request was not written; 69 when the
// stick did not confirm an exclusion in time; 37 when the port failed. The records collected
// before a failure stay.
[[nodiscard]] int sensor_scan(Stick& stick, DeviceList& device_list);

// The record a scan reply describes; body points at body byte 0 and holds 24 bytes.
DeviceRecord sensor_scan_record(const uint8_t* body);

}  // namespace qv
