// For tests of code that must not block on a FIFO: runs the work on a thread of its own and
// waits a bounded time for it. When it has not returned by then, the FIFOs are opened for
// writing and closed again, again and again, which ends an open() or a read() waiting on them,
// so the work still returns, the thread is joined and the test goes on to fail instead of
// hanging. POSIX only.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace qv::test {

// Makes a FIFO at path; true when it is there.
inline bool make_fifo(const std::string& path) { return mkfifo(path.c_str(), 0600) == 0; }

// True when work returned within `limit`.
inline bool returns_promptly(const std::function<void()>& work,
                             const std::vector<std::string>& fifos,
                             std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::thread worker([&] {
    work();
    done.set_value();
  });
  const bool in_time = finished.wait_for(limit) == std::future_status::ready;
  while (finished.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    for (const std::string& fifo : fifos) {
      // Succeeds only while somebody has the FIFO open for reading (or waits to).
      const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd != -1) close(fd);
    }
  }
  worker.join();
  return in_time;
}

}  // namespace qv::test
