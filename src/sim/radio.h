// The radio side of the simulated stick: where radio requests go and where sensor frames come
// from. The stick model knows nothing about sensors; it hands every radio request and every
// byte relayed in transparent mode to a RadioMedium, and the medium answers through the
// RadioSink the stick gives it. A medium that models sensors lives beside the stick model and
// is built from the scenario's "sensors" array by make_radio_medium().
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace qv::sim {

struct Scenario;

// One radio request as the stick puts it on the air.
struct RadioRequest {
  uint64_t t_us = 0;          // when the stick transmitted it
  uint8_t channel = 0;        // stick channel index the stick is tuned to
  bool broadcast = false;     // frame type 0x06 (no destination)
  uint32_t destination = 0;   // frame type 0x07 only
  uint32_t pin = 0;           // 24-bit PIN carried in the request
  std::vector<uint8_t> payload;  // byte 0 is the sensor request type
};

// Bytes the host wrote while the stick was transparent; the stick sends them on as they are.
struct TransparentData {
  uint64_t t_us = 0;
  uint8_t channel = 0;
  bool broadcast = false;     // parameter 0x13 == 0
  uint32_t destination = 0;   // parameter 0x11 when addressed
  std::vector<uint8_t> bytes;
};

// What the stick offers the medium. Times may lie in the future (a sensor that answers
// after 8 ms); the stick delivers at that moment if it can, and drops what it cannot: a
// sensor frame (0x84) only goes to the host in command mode, raw bytes only in transparent
// mode, and nothing while unplugged or restarting.
class RadioSink {
 public:
  virtual ~RadioSink() = default;
  // A radio frame from a sensor: becomes a 0x84 frame with sender (LE), rssi and the reply.
  virtual void deliver_frame(uint64_t t_us, uint32_t sender, uint8_t rssi,
                             const std::vector<uint8_t>& reply) = 0;
  // Raw radio bytes from a sensor (its log output). The stick relays them to the host in
  // transparent mode when its addressing lets them through: broadcast (parameter 0x13 = 0)
  // or addressed at this sender (parameter 0x11).
  virtual void deliver_raw(uint64_t t_us, uint32_t sender, const std::vector<uint8_t>& bytes) = 0;
  // The channel index the stick is tuned to right now.
  virtual uint8_t channel() const = 0;
};

class RadioMedium {
 public:
  virtual ~RadioMedium() = default;
  // A radio request left the stick (types 0x06 and 0x07).
  virtual void on_request(const RadioRequest& req, RadioSink& sink) = 0;
  // Host bytes relayed over the air in transparent mode.
  virtual void on_transparent(const TransparentData& data, RadioSink& sink) = 0;
  // The medium's own timers (erase finished, next log line ...). Rule: after
  // advance_to(t), next_event_us() is either empty or later than t.
  virtual std::optional<uint64_t> next_event_us() const { return std::nullopt; }
  virtual void advance_to(uint64_t /*t_us*/, RadioSink& /*sink*/) {}
};

// The medium for a scenario: the sensors its "sensors" array describes. Returns null when the
// scenario lists none that can be modelled; the stick then sends requests into empty air.
std::unique_ptr<RadioMedium> make_radio_medium(const Scenario& scenario);

}  // namespace qv::sim
