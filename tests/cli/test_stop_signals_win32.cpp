// Ctrl-C, Ctrl-Break and SIGTERM on Windows: the first one only sets the stop flag, and the
// actions in place before come back with the end of the run.
#include <gtest/gtest.h>

#include <csignal>

#include "cli/stop_signals.h"

namespace qv {
namespace {

volatile std::sig_atomic_t earlier_handler_calls = 0;
extern "C" void earlier_handler(int) { earlier_handler_calls = earlier_handler_calls + 1; }

TEST(StopSignals, FirstSignalAsksToStopAndTheEarlierActionComesBack) {
  for (const int signal_number : {SIGINT, SIGBREAK, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    earlier_handler_calls = 0;
    std::signal(signal_number, earlier_handler);
    {
      const StopSignals stop_signals;
      EXPECT_FALSE(stop_signal_received());
      ASSERT_EQ(std::raise(signal_number), 0);  // the program carries on
      EXPECT_TRUE(stop_signal_received());
      EXPECT_EQ(earlier_handler_calls, 0);
    }
    EXPECT_FALSE(stop_signal_received());  // a later run starts clear
    ASSERT_EQ(std::raise(signal_number), 0);
    EXPECT_EQ(earlier_handler_calls, 1);
    std::signal(signal_number, SIG_DFL);
  }
}

}  // namespace
}  // namespace qv
