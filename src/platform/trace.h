// The diagnostic trace: plain text lines of link traffic and state changes.
//
// The configurator writes them to standard output; the command-line front end sends them to
// stderr only when asked (--trace) so that stdout carries results; tests capture them.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace qv {

using TraceSink = std::function<void(std::string_view)>;

// Writes printf-formatted text to the trace as it stands (no line feed is added).
void trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void trace_text(std::string_view text);

// Installs a sink; an empty sink restores standard output.
void set_trace_sink(TraceSink sink);
// A sink that drops everything.
TraceSink trace_sink_discard();

// Installs a sink for the lifetime of a scope and puts standard output back at its end, also
// when the scope is left by an exception (the sink may capture objects of that scope).
class ScopedTraceSink {
 public:
  explicit ScopedTraceSink(TraceSink sink) { set_trace_sink(std::move(sink)); }
  ~ScopedTraceSink() { set_trace_sink({}); }
  ScopedTraceSink(const ScopedTraceSink&) = delete;
  ScopedTraceSink& operator=(const ScopedTraceSink&) = delete;
};

// Captures the trace into a string for the lifetime of a scope (tests).
class TraceCapture {
 public:
  TraceCapture();
  ~TraceCapture();
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;
  const std::string& text() const { return text_; }
  void clear() { text_.clear(); }

 private:
  std::string text_;
};

}  // namespace qv
