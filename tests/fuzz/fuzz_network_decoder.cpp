// libFuzzer target for the network backend's input decoding: the bytes an RFC 2217 gateway
// sends, Telnet commands and data mixed, fed to the decoder in reads of the sizes the input's
// first byte chooses. Whatever a broken or hostile gateway sends, the decoder holds no more
// than its bounds, leaves no more data than it was given, owes only refusals (each option at
// most once each way, never one of ours), and gives the same data and verdicts whichever reads
// the stream came in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "serial/network_backend.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

struct Outcome {
  std::vector<uint8_t> data;
  std::vector<uint8_t> answers;
  bool baud = false;
  bool negotiated = false;
  bool not_telnet = false;
  bool com_refused = false;
  uint32_t overlong = 0;

  bool operator==(const Outcome&) const = default;
};

Outcome decode_in_reads(const uint8_t* data, size_t size, size_t chunk) {
  qv::TelnetDecoder d;
  Outcome o;
  std::vector<uint8_t> buf;
  for (size_t at = 0; at < size; at += chunk) {
    const size_t n = size - at < chunk ? size - at : chunk;
    buf.assign(data + at, data + at + n);
    const size_t kept = d.decode(buf.data(), n);
    check(kept <= n);
    check(d.held_bytes() <=
          qv::TelnetDecoder::kMaxSubnegotiation + qv::TelnetDecoder::kMaxAnswerBytes);
    o.data.insert(o.data.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(kept));
    const std::vector<uint8_t> answers = d.take_answers();
    o.answers.insert(o.answers.end(), answers.begin(), answers.end());
  }
  o.baud = d.baud_answered();
  o.negotiated = d.negotiated();
  o.not_telnet = d.not_telnet();
  o.com_refused = d.com_port_refused();
  o.overlong = d.overlong_subnegotiations();
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t chunk = 1 + data[0] % 64;  // reads as small as one byte: every split is met
  data += 1;
  size -= 1;
  const Outcome in_reads = decode_in_reads(data, size, chunk);
  const Outcome at_once = decode_in_reads(data, size, size == 0 ? 1 : size);
  check(in_reads == at_once);

  // The answers are IAC DONT or IAC WONT for options other than BINARY, SGA and COM-PORT, each
  // at most once each way.
  const std::vector<uint8_t>& a = in_reads.answers;
  check(a.size() % 3 == 0 && a.size() <= qv::TelnetDecoder::kMaxAnswerBytes);
  bool seen[2][256] = {};
  for (size_t i = 0; i < a.size(); i += 3) {
    check(a[i] == 255 && (a[i + 1] == 254 || a[i + 1] == 252));
    const uint8_t opt = a[i + 2];
    check(opt != 0 && opt != 3 && opt != 44);
    bool& once = seen[a[i + 1] == 254 ? 0 : 1][opt];
    check(!once);
    once = true;
  }
  // A stream without IAC is data, every byte of it.
  bool any_iac = false;
  for (size_t i = 0; i < size; ++i) any_iac = any_iac || data[i] == 255;
  if (!any_iac) {
    check(in_reads.data.size() == size);
    check(in_reads.answers.empty() && !in_reads.negotiated && !in_reads.not_telnet);
  }
  return 0;
}
