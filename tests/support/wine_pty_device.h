// The device end of a COM port under Wine: the pty master that wine_pty_peer.py holds, steered
// over its TCP connection (see that script for the commands).
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace qv {

inline std::string to_hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

inline std::string from_hex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

// The device end of the port: the pty master held by wine_pty_peer.py.
// Commands answer true when the peer said "ok".
class WinePtyDevice {
 public:
  WinePtyDevice() {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    const char* peer = std::getenv("QV_PTY_PEER");
    const char* com = std::getenv("QV_PTY_COM");
    if (!peer || !com) return;
    com_ = com;
    const std::string address = peer;
    const size_t colon = address.find(':');
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<u_short>(std::atoi(address.c_str() + colon + 1)));
    inet_pton(AF_INET, address.substr(0, colon).c_str(), &sa.sin_addr);
    sock_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (connect(sock_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      closesocket(sock_);
      sock_ = INVALID_SOCKET;
    }
  }
  ~WinePtyDevice() {
    if (sock_ != INVALID_SOCKET) closesocket(sock_);
  }

  bool ready() const { return sock_ != INVALID_SOCKET; }
  // The COM port the device sits behind, e.g. "COM27".
  const std::string& com() const { return com_; }

  bool send(const std::string& bytes) { return command("send " + to_hex(bytes)) == "ok"; }
  bool send_later(int ms, const std::string& bytes) {
    return command("later " + std::to_string(ms) + " " + to_hex(bytes)) == "ok";
  }
  // What the port wrote: up to n bytes, waiting at most ms for them.
  std::string received(size_t n, int ms = 1000) {
    return from_hex(command("recv " + std::to_string(n) + " " + std::to_string(ms)));
  }
  // Reads and drops what the port wrote until it is quiet for ms; the number of bytes.
  size_t drain(int ms) { return std::stoul(command("drain " + std::to_string(ms))); }
  // Once n bytes came from the port, waits ms and writes the bytes, in the background.
  bool answer(int ms, size_t n, const std::string& bytes) {
    return command("answer " + std::to_string(ms) + " " + std::to_string(n) + " " +
                   to_hex(bytes)) == "ok";
  }
  // When the last background write began: Wine's performance counter value (100 ns units).
  int64_t written_at_100ns() { return std::stoll(command("written")) / 100; }
  bool unplug() { return command("unplug") == "ok"; }
  bool plug() { return command("plug") == "ok"; }

 private:
  std::string command(const std::string& line) {
    const std::string out = line + "\n";
    ::send(sock_, out.data(), static_cast<int>(out.size()), 0);
    std::string answer;
    char c;
    while (::recv(sock_, &c, 1, 0) == 1 && c != '\n') answer += c;
    return answer;
  }

  SOCKET sock_ = INVALID_SOCKET;
  std::string com_;
};

}  // namespace qv
