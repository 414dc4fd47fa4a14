#include "support/tcp_relay.h"

#include <chrono>
#include <deque>

namespace qv::test {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The wait of the pumps between looks at the stop flag: short enough that a drop or the end
// of a test is seen at once, and the pumps block in the socket wait meanwhile.
constexpr uint32_t kLookMs = 20;

struct Chunk {
  SteadyClock::time_point due;
  std::vector<uint8_t> bytes;
};

}  // namespace

// One connection: the client's socket, the upstream socket, and a thread per direction.
struct TcpRelay::Pipe {
  SocketHandle client = kNoSocket;
  SocketHandle upstream = kNoSocket;
  std::atomic<bool> stop{false};
  std::thread to_upstream;
  std::thread to_client;

  ~Pipe() {
    stop = true;
    if (to_upstream.joinable()) to_upstream.join();
    if (to_client.joinable()) to_client.join();
    socket_close(client);
    socket_close(upstream);
  }

  // Forwards from -> to, each chunk delay_ms after it came. A close or error on either side
  // ends the whole pipe: the other side is closed too, as a real path would.
  void pump(SocketHandle from, SocketHandle to, uint32_t delay_ms) {
    std::deque<Chunk> held;
    bool from_closed = false;
    while (!stop) {
      uint32_t wait = kLookMs;
      if (!held.empty()) {
        const auto now = SteadyClock::now();
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(held.front().due - now);
        wait = left.count() <= 0 ? 0 : static_cast<uint32_t>(left.count());
        if (wait > kLookMs) wait = kLookMs;
      }
      if (!from_closed && socket_wait(from, false, wait) > 0) {
        uint8_t buf[4096];
        size_t got = 0;
        bool closed = false;
        if (socket_recv(from, buf, sizeof buf, &got, &closed) != 0) closed = true;
        if (got > 0) {
          held.push_back({SteadyClock::now() + std::chrono::milliseconds(delay_ms),
                          std::vector<uint8_t>(buf, buf + got)});
        }
        if (closed) from_closed = true;
      } else if (from_closed && held.empty()) {
        break;
      } else if (from_closed) {
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
      }
      while (!held.empty() && held.front().due <= SteadyClock::now()) {
        const std::vector<uint8_t>& b = held.front().bytes;
        size_t done = 0;
        while (done < b.size() && !stop) {
          size_t sent = 0;
          if (socket_send(to, b.data() + done, b.size() - done, &sent) != 0) {
            stop = true;
            break;
          }
          done += sent;
          if (done < b.size()) socket_wait(to, true, kLookMs);
        }
        held.pop_front();
      }
    }
    stop = true;
  }
};

TcpRelay::TcpRelay(std::string upstream_host, uint16_t upstream_port, uint32_t delay_ms)
    : host_(std::move(upstream_host)), upstream_port_(upstream_port), delay_ms_(delay_ms) {
  if (tcp_listen_loopback(0, &listener_, &port_) != 0) return;
  acceptor_ = std::thread([this] { accept_loop(); });
}

TcpRelay::~TcpRelay() {
  stopping_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  socket_close(listener_);
  std::lock_guard<std::mutex> lock(mutex_);
  pipes_.clear();
}

void TcpRelay::drop() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& p : pipes_) {
    socket_abort_on_close(p->client);
    socket_abort_on_close(p->upstream);
  }
  pipes_.clear();
}

void TcpRelay::accept_loop() {
  while (!stopping_) {
    SocketHandle client = kNoSocket;
    if (tcp_accept(listener_, kLookMs, &client) != 0) continue;
    ++accepted_;
    SocketHandle upstream = kNoSocket;
    if (tcp_connect(host_, upstream_port_, 3000, &upstream) != 0) {
      socket_close(client);  // the far end refused: so does the relay
      continue;
    }
    auto pipe = std::make_shared<Pipe>();
    pipe->client = client;
    pipe->upstream = upstream;
    Pipe* raw = pipe.get();
    pipe->to_upstream =
        std::thread([raw, this] { raw->pump(raw->client, raw->upstream, delay_ms_); });
    pipe->to_client =
        std::thread([raw, this] { raw->pump(raw->upstream, raw->client, delay_ms_); });
    std::lock_guard<std::mutex> lock(mutex_);
    pipes_.push_back(std::move(pipe));
  }
}

}  // namespace qv::test
