/*
 * Builds serial frames and plays the far end of a serial line on a virtual clock. Queued bytes
 * wait in input_, sorted by due time, and read() hands over those already due. wait_input() is the
 * only method here that moves the clock, so a delayed reply stays invisible until the code under
 * test waits. Written bytes collect in host_ until split_frames() passes them to the responder,
 * whose queue() calls feed input_ again.
 */
#include "support/chat_port.h"

#include <algorithm>

#include "platform/byte_order.h"

namespace qv::test {

// XORs every byte, start byte included: 02 05 00 00 gives check 07.
Bytes framed(Bytes b) {
  uint8_t check = 0;
  for (uint8_t x : b) check ^= x;
  b.push_back(check);
  return b;
}

Bytes frame_of(uint8_t type, const Bytes& body) {
  Bytes b(kSentBody);
  b[0] = 0x02;
  b[kSentType] = type;
  store_le16(&b[kSentLength], static_cast<uint32_t>(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  return framed(b);
}

Bytes sensor_frame_head(uint32_t sender, uint8_t rssi) {
  Bytes b(5);
  store_le32(b.data(), sender);
  b[4] = rssi;
  return b;
}

void ChatPort::queue(const Bytes& bytes, uint64_t delay_us) {
  const uint64_t due = clock_.now_us() + delay_us;
  for (uint8_t b : bytes) input_.push_back({due, b});
  // Stable, so bytes due at the same time keep their queued order; the other methods look only at
  // the front and need the earliest there.
  std::stable_sort(input_.begin(), input_.end(),
                   [](const Pending& a, const Pending& b) { return a.due_us < b.due_us; });
}

Bytes ChatPort::all_written() const {
  Bytes all;
  for (const auto& w : writes) all.insert(all.end(), w.bytes.begin(), w.bytes.end());
  return all;
}

int ChatPort::read(uint8_t* buf, size_t cap, size_t* got) {
  ++reads;
  *got = 0;
  if (read_error) return read_error;
  while (*got < cap && !input_.empty() && input_.front().due_us <= clock_.now_us()) {
    buf[(*got)++] = input_.front().byte;
    input_.pop_front();
  }
  return 0;
}

int ChatPort::write(const uint8_t* data, size_t n, size_t* written) {
  *written = 0;
  if (write_error) return write_error;
  // Calls refused by write_error are not counted; the default of -1 matches no call.
  if (write_calls_++ == fail_write_number) return ETIMEDOUT;
  const size_t take = std::min(n, write_limit);
  writes.push_back({clock_.now_us(), Bytes(data, data + take)});
  host_.insert(host_.end(), data, data + take);
  *written = take;
  split_frames();
  return 0;
}

// Hands complete frames (02 type L L body check) to the responder; bytes that cannot start a
// frame (the "+++" escape, transparent data) are handed over one at a time.
void ChatPort::split_frames() {
  while (!host_.empty()) {
    if (host_[0] != 0x02) {
      Bytes one{host_[0]};
      host_.erase(host_.begin());
      if (responder) responder(one);
      continue;
    }
    if (host_.size() < kSentBody) return;
    // A body length of 3 gives 8 bytes; a shorter host_ waits for later writes.
    const size_t total = kFrameOverhead + load_le16(&host_[kSentLength]);
    if (host_.size() < total) return;
    Bytes frame(host_.begin(), host_.begin() + static_cast<long>(total));
    // Removed before the responder runs, so a write made from inside it cannot deliver this frame
    // twice.
    host_.erase(host_.begin(), host_.begin() + static_cast<long>(total));
    if (responder) responder(frame);
  }
}

// Drops only bytes already due; replies due later still arrive.
int ChatPort::purge_input() {
  ++purges;
  while (!input_.empty() && input_.front().due_us <= clock_.now_us()) input_.pop_front();
  return 0;
}

bool ChatPort::wait_input(uint32_t ms) {
  ++waits;
  const uint64_t bound = clock_.now_us() + uint64_t{ms} * 1000;
  if (!input_.empty() && input_.front().due_us <= clock_.now_us()) return true;
  // A byte due exactly at the bound counts as a timeout: waiting 5 ms from 1000 us, one due at
  // 6000 us returns false, yet the next read gets it.
  if (!input_.empty() && input_.front().due_us < bound) {
    clock_.advance_to_us(input_.front().due_us);
    return true;
  }
  clock_.advance_to_us(bound);
  return false;
}

ChatFixture::ChatFixture() {
  auto backend = std::make_unique<ChatPort>(clock);
  // Taken before the move below empties backend.
  port = backend.get();
  serial_port_.reset(new SerialPort);
  serial_port_->backend = std::move(backend);
  serial_port_->name = "chat";
  serial_port_->handle_valid = true;
  stick.port = serial_port_.get();
}

}  // namespace qv::test
