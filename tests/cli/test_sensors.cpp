/*
 * Plays a handful of sensors in virtual time. Each request is recorded first, then offered to the
 * sensors on its channel, and those addressed reply through the sink after a fixed delay. A
 * logging request starts a sensor's line schedule, which next_event_us announces and advance_to
 * plays out until a zero byte in the transparent data ends it. Setting writes are acknowledged but
 * not stored, so tests judge them by the recorded payloads.
 */
#include "cli/test_sensors.h"

#include <string>

namespace qv::cli_test {

namespace {

// High byte first: 0x0139 is appended as 01 39.
void put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

// A reply as the sensor sends it: message code (request + 0x80) first. The stick adds the
// sender and the RSSI in front.
Bytes ack(uint8_t request, uint8_t status, uint8_t echo) {
  // The sum is an int, so the braces need the cast; request 0x05 becomes 0x85.
  return {static_cast<uint8_t>(request + 0x80), status, echo};
}

}  // namespace

std::vector<Bytes> TestSensors::payloads_to(uint32_t address, uint8_t type) const {
  std::vector<Bytes> out;
  for (const auto& r : requests)
    if (!r.broadcast && r.destination == address && !r.payload.empty() && r.payload[0] == type)
      out.push_back(r.payload);
  return out;
}

std::vector<Bytes> TestSensors::broadcasts(uint8_t type) const {
  std::vector<Bytes> out;
  for (const auto& r : requests)
    if (r.broadcast && !r.payload.empty() && r.payload[0] == type) out.push_back(r.payload);
  return out;
}

// Joins the pieces in order of arrival, so a test need not care how the stream was split.
Bytes TestSensors::relayed_bytes() const {
  Bytes all;
  for (const auto& d : relayed) all.insert(all.end(), d.bytes.begin(), d.bytes.end());
  return all;
}

void TestSensors::on_request(const sim::RadioRequest& req, sim::RadioSink& sink) {
  // Recorded before any filter, so requests that no sensor answers can be checked too.
  requests.push_back(req);
  if (req.payload.empty()) return;
  // An exclusion list: byte 1 is 0 for the first part, which clears the old list, byte 2 is the
  // number of addresses, and the addresses follow low byte first.
  if (req.broadcast && req.payload[0] == 0x02 && req.payload.size() >= 3) {
    if (req.payload[1] == 0) excluded_.clear();
    // Address i ends at byte 3 + 4 * i + 3, so a count larger than the payload holds stops at the
    // last whole address.
    for (size_t i = 0; i < req.payload[2] && 3 + 4 * i + 3 < req.payload.size(); ++i) {
      const uint8_t* p = &req.payload[3 + 4 * i];
      // The cast comes before the shift, since a top byte of 0x80 or more would not fit a signed
      // int.
      excluded_.insert(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
    }
    return;
  }
  for (TestSensor& s : sensors) {
    if (s.channel_index != req.channel || s.silent) continue;
    if (!req.broadcast && req.destination != s.address) continue;
    answer(s, req, sink);
  }
}

void TestSensors::answer(TestSensor& s, const sim::RadioRequest& req, sim::RadioSink& sink) {
  // The payload has at least one byte here: on_request returns early on an empty one.
  const Bytes& p = req.payload;
  const uint64_t at = req.t_us + kReplyDelayUs;
  auto send = [&](const Bytes& reply) { sink.deliver_frame(at, s.address, s.rssi, reply); };
  switch (p[0]) {
    case 0x01: {  // scan
      // An excluded sensor stays quiet, so a repeated scan hears just the ones not yet listed.
      if (excluded_.count(s.address)) return;
      Bytes r(19, 0);
      r[0] = 0x81;
      r[10] = 3;  // RF patch, minor, major at body 15..17
      r[11] = 2;
      r[12] = 1;
      r[14] = static_cast<uint8_t>((s.bootloader ? 0x80 : 0) | 4);
      r[15] = 5;
      r[16] = 6;
      // Low byte first, unlike the values put16 writes.
      r[17] = 0x39;  // build 0x0139 = 313
      r[18] = 0x01;
      send(r);
      return;
    }
    case 0x05:  // command
      if (p.size() >= 2) send(ack(0x05, 0, p[1]));
      return;
    case 0x0A:  // setting
      if (p.size() >= 2) send(ack(0x0A, 0, p[1]));
      return;
    case 0x07:  // logging on
      send(ack(0x07, 0, 0x01));
      s.logging = true;
      // Counted from the reply, so the first line is due 105 ms after the request.
      s.next_line_us = at + kLogLineEveryUs;
      return;
    case 0x0B: {
      Bytes r = {0x8B, 0, s.basic_flags, 0};
      put16(r, s.right);
      put16(r, s.right_default);
      put16(r, s.left);
      put16(r, s.left_default);
      send(r);
      return;
    }
    case 0x0C:
      send(ack(0x0C, 0, 0x40));
      return;
    case 0x0E: {
      Bytes r(3 + s.advanced.size(), 0);
      r[0] = 0x8E;
      std::copy(s.advanced.begin(), s.advanced.end(), r.begin() + 3);
      send(r);
      return;
    }
    case 0x0F:
      send(ack(0x0F, 0, 0));
      return;
    case 0x21:  // channel probe
      send({0xA1, 0, 0, 0, 0, 0});
      return;
    default:
      return;
  }
}

void TestSensors::on_transparent(const sim::TransparentData& data, sim::RadioSink&) {
  relayed.push_back(data);
  for (uint8_t b : data.bytes) {
    if (b != 0) continue;
    for (TestSensor& s : sensors)
      if (data.broadcast || data.destination == s.address) s.logging = false;
  }
}

std::optional<uint64_t> TestSensors::next_event_us() const {
  std::optional<uint64_t> next;
  for (const TestSensor& s : sensors)
    if (s.logging && (!next || s.next_line_us < *next)) next = s.next_line_us;
  return next;
}

void TestSensors::advance_to(uint64_t t_us, sim::RadioSink& sink) {
  for (TestSensor& s : sensors) {
    // Sends each overdue line with its own due time: from 105 ms, an advance to 305 ms gives
    // three. A line due exactly at t_us must go out, or next_event_us would keep announcing the
    // same time.
    while (s.logging && s.next_line_us <= t_us) {
      const std::string line = "line " + std::to_string(++s.log_lines) + "\n";
      Bytes bytes(line.begin(), line.end());
      bytes.insert(bytes.begin() + 4, 0);  // a zero byte the recorder must drop
      sink.deliver_raw(s.next_line_us, s.address, bytes);
      s.next_line_us += kLogLineEveryUs;
      if (on_line) on_line(s.log_lines);
    }
  }
}

}  // namespace qv::cli_test
