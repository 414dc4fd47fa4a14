// A TCP relay on loopback that holds every byte for a set delay each way: a slow network
// between the configurator and a gateway, in real time, for the tests and the latency bench.
//
// It listens on a free 127.0.0.1 port and, for each connection it accepts, connects to the
// upstream host:port and forwards both ways, each chunk going out delay_ms after it arrived
// (order kept). drop() resets the connections under way, as a cable pulled mid-operation;
// the relay goes on accepting new ones.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"

namespace qv::test {

class TcpRelay {
 public:
  TcpRelay(std::string upstream_host, uint16_t upstream_port, uint32_t delay_ms);
  ~TcpRelay();
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  uint16_t port() const { return port_; }
  bool listening() const { return listener_ != kNoSocket; }
  // Resets every connection under way (both sides see a reset).
  void drop();
  // Connections accepted so far.
  int accepted() const { return accepted_.load(); }

 private:
  struct Pipe;
  void accept_loop();

  std::string host_;
  uint16_t upstream_port_;
  uint32_t delay_ms_;
  SocketHandle listener_ = kNoSocket;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::mutex mutex_;
  std::vector<std::shared_ptr<Pipe>> pipes_;
  std::thread acceptor_;
};

}  // namespace qv::test
