/*
 * Runs a scan as repeated passes of request, collect and exclude, filling the DeviceList as
 * replies arrive. sensor_scan opens with an empty exclusion, then each pass sends the request, has
 * collect_replies turn matching frames into records through sensor_scan_record, and hands the
 * addresses just heard to send_exclusion. The seen flag links these steps: cleared before the
 * request, set by a reply, read for the exclusion. Each request is built at the same place in the
 * stick's transmit buffer.
 */
#include "sensor/scan.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "link/frame.h"
#include "link/receive.h"
#include "link/reply.h"
#include "platform/byte_order.h"
#include "platform/trace.h"

namespace qv {

namespace {

// Body offsets of a scan reply.
constexpr size_t kRssi = 4;
constexpr size_t kMessage = 5;
constexpr size_t kRfPatch = 15;
constexpr size_t kRfMinor = 16;
constexpr size_t kRfMajor = 17;
constexpr size_t kFirmwareMajor = 19;
constexpr size_t kFirmwareMinor = 20;
constexpr size_t kFirmwarePatch = 21;
constexpr size_t kFirmwareBuild = 22;
constexpr uint8_t kBootloaderBit = 0x80;
constexpr uint8_t kMajorMask = 0x1F;

constexpr uint8_t kScanRequest[] = {kRequestScan, 5, 50, 0, 0, 0, 0, 0};

const uint8_t* rx_body(const Stick& stick) { return &stick.link_context.rx_frame[kRxBody]; }

// The length test comes before the message code is read and guarantees the 24 body bytes that
// sensor_scan_record reads without a check of its own.
bool is_scan_reply(const Stick& stick, uint16_t plen) {
  return stick.link_context.rx_frame[kRxType] == kTypeRadio &&
         plen >= kScanReplyBody + kPlenOverBody && rx_body(stick)[kMessage] == kMessageScanReply;
}

// Sends an exclusion request: mode, then the addresses in list order.
int send_exclusion(Stick& stick, uint8_t mode, const uint32_t* addresses, size_t count) {
  uint8_t* payload = stick.tx_buffer.data() + kPayloadOffset;
  payload[0] = kRequestExclude;
  payload[1] = mode;
  payload[2] = static_cast<uint8_t>(count);
  uint8_t* p = payload + 3;
  // store_le32 returns the position after the address, so p ends at the payload's end: 3 bytes for
  // an empty list, 3 + 21 * 4 = 87 for a full one.
  for (size_t i = 0; i < count; ++i) p = store_le32(p, addresses[i]);
  return rfw_send_frame(stick, nullptr, payload, static_cast<uint16_t>(p - payload));
}

// Collects scan replies into the DeviceList until more than the window has passed. Between
// reads it idles on the port, which returns the moment bytes arrive, so a reply is taken at
// once and the window costs no CPU.
int collect_replies(Stick& stick, DeviceList& device_list) {
  // The window running out is the normal end of a collection, hence kOk as the limit's result.
  const ReceiveRules window{.heading = "SCANrx %u: ",
                            .limit_ms = kScanWindowMs,
                            .pacing = Pacing::kIdleToLimit,
                            .on_limit = kOk};
  return rfw_receive(stick, window, [&](uint16_t plen) -> std::optional<int> {
    if (is_scan_reply(stick, plen)) {
      DeviceRecord record = sensor_scan_record(rx_body(stick));
      record.seen = 1;
      device_list_insert(device_list, record);
    }
    // An empty result keeps the receive going, since further sensors may answer within the same
    // window.
    return std::nullopt;
  });
}

// The addresses heard in this cycle, in list order.
size_t seen_addresses(const DeviceList& device_list, uint32_t* out) {
  size_t n = 0;
  // Stops at kMaxExcluded, the size of the caller's array. With 30 sensors heard, 21 are named and
  // the other nine can answer again in the next cycle.
  for (size_t i = 0; i < device_list.count && n < kMaxExcluded; ++i) {
    if (device_list.records[i].seen) out[n++] = device_list.records[i].address;
  }
  return n;
}

}  // namespace

DeviceRecord sensor_scan_record(const uint8_t* body) {
  DeviceRecord r;
  r.address = load_le32(body);
  r.rssi = body[kRssi];
  std::snprintf(r.rf_version.data(), r.rf_version.size(), "%u.%u.%u", body[kRfMajor],
                body[kRfMinor], body[kRfPatch]);
  const uint8_t major = body[kFirmwareMajor];
  r.in_bootloader = (major & kBootloaderBit) ? 1 : 0;
  // Bytes 0x82, 3, 4, 0x10, 0x01 give "BL 2.3.4_272": bit 7 adds the prefix, the mask leaves major
  // 2, and the build is 0x0110.
  std::snprintf(r.firmware_version.data(), r.firmware_version.size(), "%s%u.%u.%u_%u",
                r.in_bootloader ? "BL " : "", static_cast<unsigned>(major & kMajorMask),
                body[kFirmwareMinor], body[kFirmwarePatch],
                static_cast<unsigned>(load_le16(body + kFirmwareBuild)));
  return r;
}

int sensor_scan(Stick& stick, DeviceList& device_list) {
  device_list_clear(device_list);
  if (const int rc = send_exclusion(stick, kExcludeOpen, nullptr, 0)) return rc;
  if (const int rc = rfw_wait_reply(stick, kScanOpenConfirmMs, kTypeBroadcastAck)) return rc;

  for (;;) {
    for (size_t i = 0; i < device_list.count; ++i) device_list.records[i].seen = 0;

    uint8_t* payload = stick.tx_buffer.data() + kPayloadOffset;
    // Copied anew in each cycle because the exclusion request overwrites the same buffer.
    std::copy(std::begin(kScanRequest), std::end(kScanRequest), payload);
    if (const int rc = rfw_send_frame(stick, nullptr, payload, sizeof kScanRequest)) return rc;
    if (const int rc = collect_replies(stick, device_list)) return rc;
    if (device_list.count == 0) return kOk;

    uint32_t excluded[kMaxExcluded];
    const size_t n = seen_addresses(device_list, excluded);
    // Records from earlier cycles remain in the list, so its count alone cannot show that this
    // cycle was silent.
    if (n == 0) return kOk;
    trace("Scan exclude %u devices\n", static_cast<unsigned>(n));
    if (const int rc = send_exclusion(stick, kExcludeListed, excluded, n)) return rc;
    if (const int rc = rfw_wait_reply(stick, kScanExcludeConfirmMs, kTypeBroadcastAck)) return rc;
  }
}

}  // namespace qv
