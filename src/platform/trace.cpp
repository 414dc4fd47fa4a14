/*
 * Formats trace text and passes it to one process-wide sink, or to standard output, flushed each
 * time, while no sink is installed.
 */
#include "platform/trace.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace qv {

namespace {
TraceSink current_sink;

void write_out(std::string_view text) {
  if (current_sink) {
    current_sink(text);
  } else {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
}
}  // namespace

void trace(const char* fmt, ...) {
  char small[256];
  va_list args;
  va_start(args, fmt);
  // The first vsnprintf uses up args, so a second pass needs its own copy.
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(small, sizeof small, fmt, args);
  va_end(args);
  if (n < 0) {
    va_end(copy);
    return;
  }
  // n excludes the terminator: 255 characters still fit in small, 256 need big.
  if (static_cast<size_t>(n) < sizeof small) {
    va_end(copy);
    write_out(std::string_view(small, static_cast<size_t>(n)));
    return;
  }
  std::vector<char> big(static_cast<size_t>(n) + 1);
  std::vsnprintf(big.data(), big.size(), fmt, copy);
  va_end(copy);
  write_out(std::string_view(big.data(), static_cast<size_t>(n)));
}

void trace_text(std::string_view text) { write_out(text); }

void set_trace_sink(TraceSink sink) { current_sink = std::move(sink); }

TraceSink trace_sink_discard() {
  return [](std::string_view) {};
}

TraceCapture::TraceCapture() {
  set_trace_sink([this](std::string_view t) { text_.append(t); });
}
// Must run before text_ goes away, as the sink holds this.
TraceCapture::~TraceCapture() { set_trace_sink({}); }

}  // namespace qv
