// The operations harness as an ordinary program: runs seed conversations with known outcomes
// (so the harness cannot rot while fuzzing is off), then every input file or folder named on
// the command line (saved fuzzer findings) under the harness's properties alone.
//
//   fuzz_operations_seeds [--write DIR] [FILE|DIR ...]
//
// --write stores the seeds in DIR as the fuzzer's starting corpus.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/operations_harness.h"
#include "link/result_codes.h"
#include "platform/byte_order.h"

namespace {

using qv::fuzz::Operation;
using qv::fuzz::Outcome;
using Bytes = std::vector<uint8_t>;

// Seed's constructor puts this address in header bytes 4..7 as 78 56 34 12, and ack() answers with
// it, so a reply from another address belongs to a sensor the operation is not talking to.
constexpr uint32_t kSensor = 0x12345678;
constexpr uint32_t kStickSerial = 0x00C0FFEE;

// Least significant byte first: kStickSerial becomes EE FF C0 00.
Bytes le32(uint32_t v) {
  Bytes b(4);
  qv::store_le32(b.data(), v);
  return b;
}

// A braced part is a list of byte values, not a length: {0} adds one zero byte. Parts are joined
// in the order given.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Builds an input in the harness's layout.
class Seed {
 public:
  // Starts from 12 zero bytes, so arguments and fault positions a seed leaves alone read as 0. The
  // fault positions matter only when flags also selects a fault.
  explicit Seed(Operation op, uint8_t flags = 0) : bytes_(qv::fuzz::kHeaderSize, 0) {
    bytes_[0] = op;
    bytes_[1] = flags;
    address(kSensor);
  }
  Seed& address(uint32_t a) {
    for (int i = 0; i < 4; ++i) bytes_[4 + i] = static_cast<uint8_t>(a >> (8 * i));
    return *this;
  }
  // Only says which call fails, counting from 0; the kind of fault comes from flags. With the read
  // fault flag, fault_at(0, 2) fails the third read, and its write number has no effect.
  Seed& fault_at(uint8_t write_call, uint8_t read_call) {
    bytes_[2] = write_call;
    bytes_[3] = read_call;
    return *this;
  }
  Seed& args(uint8_t a, uint8_t b = 0) {
    bytes_[10] = a;
    bytes_[11] = b;
    return *this;
  }
  // A frame that answers the next message written, after delay_ms.
  Seed& reply(uint8_t type, const Bytes& body, uint32_t delay_ms = 0) {
    return chunk(qv::fuzz::kChunkOnWrite | qv::fuzz::kChunkFramed, type, body, delay_ms);
  }
  // A frame delay_ms after the chunk before it.
  Seed& then(uint8_t type, const Bytes& body, uint32_t delay_ms) {
    return chunk(qv::fuzz::kChunkFramed, type, body, delay_ms);
  }
  // Returns a copy, so a chain that starts from a temporary Seed can end here; the setters return
  // references that die with that temporary.
  Bytes bytes() const { return bytes_; }

 private:
  // Appends at the end, so the order of calls is the order of the conversation. The harness adds
  // the start byte, frame length and check byte. A reply of type 0xC4 with body {0} after 20 ms is
  // stored as C2 02 C4 00: both ctrl bits plus delay code 2, two bytes, type, body.
  Seed& chunk(uint8_t ctrl, uint8_t type, const Bytes& body, uint32_t delay_ms) {
    bytes_.push_back(static_cast<uint8_t>(ctrl | qv::fuzz::chunk_delay_code(delay_ms)));
    // The length counts the type byte too. It is a single byte, so a body may have at most 254
    // bytes.
    bytes_.push_back(static_cast<uint8_t>(body.size() + 1));
    bytes_.push_back(type);
    bytes_.insert(bytes_.end(), body.begin(), body.end());
    return *this;
  }
  Bytes bytes_;
};

// A sensor's 0x84 frame body: address, RSSI, message code, then the rest.
Bytes from_sensor(uint32_t address, uint8_t rssi, uint8_t code, const Bytes& rest) {
  // The address fills body bytes 0..3, the RSSI is byte 4 and the code byte 5, so rest starts at
  // body byte 6.
  return cat({le32(address), {rssi, code}, rest});
}

// Indexes are written as body byte minus 6, because from_sensor puts six bytes in front of rest.
// The whole body is 24 bytes.
Bytes scan_reply(uint32_t address, uint8_t rssi) {
  Bytes rest(18, 0);  // body bytes 6..23
  rest[15 - 6] = 3;   // RF 2.1.3
  rest[16 - 6] = 1;
  rest[17 - 6] = 2;
  rest[19 - 6] = 0x02;  // firmware 2.4.7_272
  rest[20 - 6] = 4;
  rest[21 - 6] = 7;
  // The last part of the version is little-endian: 0x10, 0x01 is 0x0110, which is 272.
  rest[22 - 6] = 0x10;
  rest[23 - 6] = 0x01;
  return from_sensor(address, rssi, 0x81, rest);
}

// The stick's answers to one pass of bring-up: hello, serial, firmware, the twelve parameter
// reads; `differs` makes parameter 0x0B read 4, so the pass writes it.
Seed& bring_up_pass(Seed& s, bool differs) {
  // Each reply is released by one write, so this order must match the order of the bring-up
  // messages. An unchanged pass takes 3 + 12 = 15 of them, the write count the first seed expects.
  s.reply(0x41, {0});
  s.reply(0x50, cat({{0}, le32(kStickSerial)}));
  s.reply(0x50, {0, 0x03, 0x02, 0x01});
  // One entry per parameter read, in the order they are asked; the leading 0 byte of each answer
  // is added in the loop.
  const Bytes values[] = {{1},          {5},
                          {21},         {1},
                          {1},          {8},
                          {2},          {2},
                          {0x10, 0x03}, {0x2B, 0x2B, 0x2B},
                          {1},          le32(kStickSerial)};
  for (size_t i = 0; i < std::size(values); ++i) {
    // Index 5 is parameter 0x0B, normally 8. Reading 4 costs one more exchange, the 0x51 answer to
    // the write, so this pass has 16 replies instead of 15.
    if (differs && i == 5) {
      s.reply(0x50, {0, 4});
      s.reply(0x51, {0});
      continue;
    }
    s.reply(0x50, cat({{0}, values[i]}));
  }
  return s;
}

// The second pass must report the expected values, so that bring-up finds nothing left to rewrite.
// The writes add up to 16 + 1 + 15 = 32.
Bytes rewrite_and_reset() {
  Seed s(qv::fuzz::kOpStart);
  bring_up_pass(s, true);
  s.reply(0x40, {0});      // the reset
  // Uses then() because the restart message answers no write: it follows the reset's answer by
  // itself. As a reply() it would be held back until the next message was written.
  s.then(0x73, {0}, 300);  // the restart, after the 200 ms pause
  bring_up_pass(s, false);
  return s.bytes();
}

// One scan request draws three frames, so only the first is a reply(); they become readable 20, 50
// and 80 ms after it. The RSSI values 40, 90 and 60 are out of order on purpose of the expected
// result: 0xB, 0xC, 0xA.
Bytes three_sensors_scan() {
  Seed s(qv::fuzz::kOpScan);
  s.reply(0xC4, {0});                      // opening exclusion
  s.reply(0x84, scan_reply(0xA, 40), 20);  // the scan request's replies
  s.then(0x84, scan_reply(0xB, 90), 30);
  s.then(0x84, scan_reply(0xC, 60), 30);
  s.reply(0xC4, {0});  // the exclusion of the three
  return s.bytes();
}

Bytes crowded_scan() {
  Seed s(qv::fuzz::kOpScan);
  s.reply(0xC4, {0});
  s.reply(0x84, scan_reply(100, 10), 10);
  // Addresses run from 100 to 124 without repeats. As 7 and 25 share no factor, i * 7 % 25 gives
  // every sensor a different RSSI from 10 to 34 in mixed order: i = 1 gives 17, i = 4 gives 13.
  for (uint8_t i = 1; i < 25; ++i)
    s.then(0x84, scan_reply(100u + i, static_cast<uint8_t>(10 + i * 7 % 25)), 10);
  s.reply(0xC4, {0});
  return s.bytes();
}

// The echo has to match the command sent: the seeds use 3 for argument a = 2 and 0x32 for a = 5.
// Status 0 accepts, and 3 is the refusal.
Bytes ack(uint8_t code, uint8_t status, uint8_t echo) {
  return from_sensor(kSensor, 50, code, {status, echo});
}

// rc must match exactly; an empty also means the result code is the whole expectation.
struct SeedCase {
  const char* name;
  Bytes input;
  int rc;
  std::function<bool(const Outcome&)> also;  // further expectations, or empty
};

std::vector<SeedCase> seed_cases() {
  using namespace qv;
  using namespace qv::fuzz;
  // Bits 5 and 6 mean different things per operation, which is why kBroadcast and kChannelForm
  // share a value.
  constexpr uint8_t kBroadcast = 0x20;
  constexpr uint8_t kWithResult = 0x40;
  constexpr uint8_t kChannelForm = 0x20;
  constexpr uint8_t kTickWrap = 0x10;
  constexpr uint8_t kWriteTimeout = 0x01;
  // Used without bit 3, so the lost port does not reopen.
  constexpr uint8_t kReadLost = 0x04;
  // Follows the status byte, so it starts at body byte 7. Flags 0x03 must come out as both sides
  // enabled, and indexes 3, 5, 7 and 9 as 8, 9, 17 and 16.
  const Bytes basic_values = {0x03, 0, 0,  8, 0,
                              9,    0, 17, 0, 16};  // flags, -, right, def, left, def
  Bytes advanced_refused(21, 0);
  advanced_refused[0] = 5;  // body byte 7, the second status byte

  // A case's position here becomes its file name under --write, so inserting one in the middle
  // renumbers those after it.
  std::vector<SeedCase> cases = {
      {"bring-up, stick already configured",
       [] {
         // bring_up_pass takes a non-const reference, which a temporary cannot bind to, hence the
         // named Seed in a lambda.
         Seed s(kOpStart);
         return bring_up_pass(s, false).bytes();
       }(),
       kOk, [](const Outcome& o) { return o.writes == 15 && o.stick_serial == kStickSerial; }},
      {"bring-up rewrites parameter 0x0B, resets, passes again", rewrite_and_reset(), kOk,
       [](const Outcome& o) { return o.writes == 15 + 1 + 1 + 15; }},
      {"bring-up with a silent stick gives up after 501 steps", Seed(kOpStart).bytes(), kNotReady,
       [](const Outcome& o) { return o.elapsed_ms == 10000; }},
      {"scan: three sensors, strongest first", three_sensors_scan(), kOk,
       [](const Outcome& o) {
         const auto& r = o.devices.records;
         return o.devices.count == 3 && r[0].address == 0xB && r[1].address == 0xC &&
                r[2].address == 0xA && std::string(r[0].firmware_version.data()) == "2.4.7_272";
       }},
      {"scan: 25 sensors in one cycle, the list keeps 20", crowded_scan(), kOk,
       [](const Outcome& o) { return o.devices.count == 20; }},
      {"scan: opening exclusion not confirmed", Seed(kOpScan).bytes(), kNoReply,
       [](const Outcome& o) { return o.devices.count == 0 && o.writes == 1; }},
      {"command: identify acknowledged",
       Seed(kOpCommand).args(2).reply(0x84, ack(0x85, 0, 3), 40).bytes(),
       kOk,
       {}},
      {"command: denied",
       Seed(kOpCommand).args(2).reply(0x84, ack(0x85, 3, 3)).bytes(),
       kDenied,
       {}},
      {"command: the status goes to the result output",
       Seed(kOpCommand, kWithResult).args(5).reply(0x84, ack(0x85, 3, 0x32)).bytes(), kOk,
       [](const Outcome& o) { return o.result_output == 3; }},
      {"command: broadcast confirmed",
       Seed(kOpCommand, kBroadcast).args(2).reply(0xC4, {7}).bytes(),
       kOk,
       {}},
      {"command: wrong echo runs into the limit",
       Seed(kOpCommand).args(2).reply(0x84, ack(0x85, 0, 4)).bytes(), kNoAck,
       [](const Outcome& o) { return o.elapsed_ms > 2000; }},
      {"command: another sensor's acknowledgement does not count",
       Seed(kOpCommand).args(2).reply(0x84, from_sensor(kSensor + 1, 50, 0x85, {0, 3})).bytes(),
       kNoAck,
       {}},
      {"set command: channel 7 acknowledged",
       Seed(kOpSetCommand, kChannelForm).args(7).reply(0x84, ack(0x8A, 0, 0x42)).bytes(),
       kOk,
       {}},
      {"set command: nothing within 500 ms",
       Seed(kOpSetCommand, kChannelForm).args(7).bytes(),
       kSettingNoAck,
       {}},
      {"settings: basic read fills the basic part",
       Seed(kOpReadBasic)
           .reply(0x84, from_sensor(kSensor, 50, 0x8B, cat({{0}, basic_values})))
           .bytes(),
       kOk,
       [](const Outcome& o) {
         const auto& s = o.settings;
         return s.right_enable == 1 && s.left_enable == 1 && s.right_sensitivity == 8 &&
                s.right_sensitivity_default == 9 && s.left_sensitivity == 17 &&
                s.left_sensitivity_default == 16;
       }},
      {"settings: advanced read refused by the second status byte",
       Seed(kOpReadAdvanced)
           .reply(0x84, from_sensor(kSensor, 50, 0x8E, cat({{0}, advanced_refused})))
           .bytes(),
       kAdvancedError,
       {}},
      {"settings: advanced write acknowledged",
       Seed(kOpWriteAdvanced).reply(0x84, from_sensor(kSensor, 50, 0x8F, {0, 0})).bytes(),
       kOk,
       {}},
      {"settings: basic write with a silent sensor", Seed(kOpWriteBasic).bytes(), kNoAck, {}},
      {"a request that cannot be written",
       Seed(kOpCommand, kWriteTimeout).args(2).fault_at(0, 0).bytes(), kFrameNotWritten,
       [](const Outcome& o) { return o.elapsed_ms == 0; }},
      {"the port goes away during a wait and stays away",
       Seed(kOpReadBasic, kReadLost).fault_at(0, 2).bytes(),
       kReadFailed,
       {}},
      {"reply wait across the wrap of the tick",
       [] {
         // This operation only waits, so the frame must not depend on a write: then() lets it
         // arrive 400 ms in, inside the limit of 50 * 10 = 500 ms.
         Seed s(kOpWaitReply, kTickWrap);
         s.args(50, 0xC4).then(0xC4, {0}, 400);
         return s.bytes();
       }(),
       kOk, [](const Outcome& o) { return o.elapsed_ms == 400; }},
      {"reply wait: the confirmation comes too late",
       [] {
         // Same wait, but the frame is due at 600 ms; the wait gives up at 501 ms, the first
         // millisecond past its limit.
         Seed s(kOpWaitReply, kTickWrap);
         s.args(50, 0xC4).then(0xC4, {0}, 600);
         return s.bytes();
       }(),
       kNoReply, [](const Outcome& o) { return o.elapsed_ms == 501; }},
      {"leaving transparent mode",
       Seed(kOpLeaveTransparent).reply(0x73, {0}, 100).reply(0x41, {0}, 20).bytes(), kOk,
       [](const Outcome& o) { return o.writes == 2; }},
      {"leaving transparent mode without the hello acknowledgement",
       Seed(kOpLeaveTransparent).reply(0x73, {0}, 100).bytes(),
       kNoCommandMode,
       {}},
  };
  return cases;
}

bool run_seed(const SeedCase& c) {
  const auto wall_start = std::chrono::steady_clock::now();
  const Outcome o = qv::fuzz::run_operations(c.input.data(), c.input.size());
  const auto wall_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - wall_start)
                           .count();
  // The emptiness test must come first, since calling an empty std::function throws.
  bool ok = o.rc == c.rc && (!c.also || c.also(o));
  // Virtual time: seconds of waiting must cost no wall time.
  if (wall_ms > 2000) {
    std::printf("  %s took %lld ms of wall time for %u ms of virtual time\n", c.name,
                static_cast<long long>(wall_ms), o.elapsed_ms);
    ok = false;
  }
  std::printf("%s %s: rc %d (want %d), %u ms virtual, %zu messages written\n", ok ? "ok  " : "FAIL",
              c.name, o.rc, c.rc, o.elapsed_ms, o.writes);
  return ok;
}

// There is no expected result code here. A file that is empty or cannot be opened gives an empty
// input, which the harness reads as all zeros, operation 0.
bool run_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  const Bytes input((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const Outcome o = qv::fuzz::run_operations(input.data(), input.size());
  std::printf("ok   %s: operation %d, rc %d, %u ms virtual\n", p.filename().string().c_str(), o.op,
              o.rc, o.elapsed_ms);
  return true;  // a broken property has aborted already
}

}  // namespace

// Arguments are handled before any seed runs. Returns 0 when all is well, 1 when a seed failed and
// 2 for a path that does not exist.
int main(int argc, char** argv) {
  const std::vector<SeedCase> cases = seed_cases();
  std::vector<std::filesystem::path> inputs;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // As the last argument, --write has no folder to take and falls through to the path checks
    // below.
    if (arg == "--write" && i + 1 < argc) {
      const std::filesystem::path dir = argv[++i];
      std::filesystem::create_directories(dir);
      for (size_t n = 0; n < cases.size(); ++n) {
        std::ofstream out(dir / ("seed-" + std::to_string(n)), std::ios::binary);
        out.write(reinterpret_cast<const char*>(cases[n].input.data()),
                  static_cast<std::streamsize>(cases[n].input.size()));
      }
      continue;
    }
    if (std::filesystem::is_directory(arg)) {
      // Looks at the folder's own files only, not its subfolders, in an unspecified order.
      for (const auto& e : std::filesystem::directory_iterator(arg)) {
        if (e.is_regular_file()) inputs.push_back(e.path());
      }
    } else if (std::filesystem::is_regular_file(arg)) {
      inputs.emplace_back(arg);
    } else {
      std::printf("no input file or folder %s\n", arg.c_str());
      return 2;
    }
  }
  bool ok = true;
  // The call stands left of &&, so the remaining seeds still run after a failure.
  for (const SeedCase& c : cases) ok = run_seed(c) && ok;
  for (const auto& p : inputs) ok = run_file(p) && ok;
  std::printf("%s\n", ok ? "all seeds behaved" : "some seeds did not behave");
  return ok ? 0 : 1;
}
