// Placeholder for the Windows COM port backend, so that the Windows build links: every open
// fails with ENOENT, as for a port that is not there. The real backend replaces this file.
#include <cerrno>

#include "serial/port_backend.h"

namespace qv {

namespace {

class AbsentPortBackend final : public PortBackend {
 public:
  int open(const std::string&) override { return ENOENT; }
  int configure(const LineConfig&) override { return EBADF; }
  int read(uint8_t*, size_t, size_t* got) override {
    *got = 0;
    return EBADF;
  }
  int write(const uint8_t*, size_t, size_t* written) override {
    *written = 0;
    return EBADF;
  }
  int purge_input() override { return EBADF; }
  void close() override {}
  int handle() const override { return -1; }
  bool wait_input(uint32_t) override { return false; }
};

}  // namespace

std::unique_ptr<PortBackend> make_os_port_backend() {
  return std::make_unique<AbsentPortBackend>();
}

}  // namespace qv
