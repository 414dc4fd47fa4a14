// Result codes of the link and sensor operations: 0 is success, positive codes are shown to the
// user as numbers ("Error %d"), negative codes have been reported already.
//
// Every code is stated once, in kResultCodes, with a short name and the text that tells a person
// what it means; the constants below are looked up there by name, so a code cannot drift from
// its text, and the command line's exit-code list and error output are generated from the table.
#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

namespace qv {

struct ResultCode {
  int code;
  std::string_view name;  // short, stable, for scripts ("no-ack")
  std::string_view text;  // what happened, for people
  // Only the bring-up state machine sees it: it resets the stick and tries again, so no
  // operation ever returns it.
  bool bring_up_only = false;
};

inline constexpr ResultCode kResultCodes[] = {
    {0, "ok", "success"},
    {-1, "not-ready", "the stick was not brought up, or a configurator value was not stored"},
    // A command's own outcomes, told to the user before it returns them: nothing was sent.
    {-2, "refused", "the sensor runs its bootloader: the command was refused, nothing was sent"},
    {-3, "declined", "the user answered No: nothing was sent"},
    {1, "command-not-written",
     "a stick command was not written, the log file cannot be opened or written, or the "
     "firmware file did not load"},
    {2, "check-not-written", "a stick command's check byte was not written"},
    {11, "no-restart", "bring-up: the stick did not announce its restart after a reset", true},
    {29, "step-timeout", "bring-up: the awaited reply did not come in time", true},
    {31, "frame-not-written", "a radio request was not written"},
    // The serial port failed (the device went away and could not be reopened): rfw_read
    // reports it and every wait ends early on it instead of running into its limit; a write
    // that the going device failed gives it too, so an unplug has one code whichever met it.
    {37, "read-failed", "the port failed (the stick went away)"},
    {41, "no-ack", "no acknowledgement from the sensor in time"},
    {49, "denied", "the sensor denied the request"},
    {51, "setting-no-ack", "the setting request was not acknowledged"},
    {61, "no-transparent-addr", "the stick did not confirm the transparent addressing"},
    {63, "no-transparent", "the stick did not enter transparent mode"},
    {65, "no-channel-change",
     "the stick did not confirm a channel change or the set-back of its addressing"},
    {69, "no-reply", "no reply or confirmation from the stick in time"},
    {72, "no-command-mode", "the stick did not acknowledge the return to command mode"},
    {98, "unknown-state", "bring-up: a state outside the machine", true},
    {91, "erase-timeout", "the sensor's flash erase did not finish in time"},
    {99, "advanced-error", "the sensor refused an advanced settings exchange"},
};

// The entry of a code; nullptr for a number that is no result code.
constexpr const ResultCode* find_result_code(int code) {
  for (const ResultCode& r : kResultCodes)
    if (r.code == code) return &r;
  return nullptr;
}

namespace result_codes_detail {

// The code named `name`. A name that is not in the table makes the constant below ill-formed
// (the index runs past the table in a constant expression), so a typo does not compile.
constexpr int code_named(std::string_view name) {
  size_t i = 0;
  while (i < std::size(kResultCodes) && kResultCodes[i].name != name) ++i;
  return kResultCodes[i].code;
}

constexpr bool codes_unique() {
  for (size_t i = 0; i < std::size(kResultCodes); ++i)
    for (size_t j = i + 1; j < std::size(kResultCodes); ++j)
      if (kResultCodes[i].code == kResultCodes[j].code ||
          kResultCodes[i].name == kResultCodes[j].name)
        return false;
  return true;
}
static_assert(codes_unique(), "every result code and every short name appears once");

}  // namespace result_codes_detail

inline constexpr int kOk = result_codes_detail::code_named("ok");
inline constexpr int kNotReady = result_codes_detail::code_named("not-ready");
inline constexpr int kCommandRefused = result_codes_detail::code_named("refused");
inline constexpr int kCommandDeclined = result_codes_detail::code_named("declined");
inline constexpr int kCommandNotWritten = result_codes_detail::code_named("command-not-written");
inline constexpr int kCheckNotWritten = result_codes_detail::code_named("check-not-written");
inline constexpr int kNoRestart = result_codes_detail::code_named("no-restart");
inline constexpr int kStepTimeout = result_codes_detail::code_named("step-timeout");
inline constexpr int kFrameNotWritten = result_codes_detail::code_named("frame-not-written");
inline constexpr int kReadFailed = result_codes_detail::code_named("read-failed");
inline constexpr int kNoAck = result_codes_detail::code_named("no-ack");
inline constexpr int kDenied = result_codes_detail::code_named("denied");
inline constexpr int kSettingNoAck = result_codes_detail::code_named("setting-no-ack");
inline constexpr int kNoTransparentAddr = result_codes_detail::code_named("no-transparent-addr");
inline constexpr int kNoTransparent = result_codes_detail::code_named("no-transparent");
inline constexpr int kNoChannelChange = result_codes_detail::code_named("no-channel-change");
inline constexpr int kNoReply = result_codes_detail::code_named("no-reply");
inline constexpr int kNoCommandMode = result_codes_detail::code_named("no-command-mode");
inline constexpr int kUnknownState = result_codes_detail::code_named("unknown-state");
inline constexpr int kEraseTimeout = result_codes_detail::code_named("erase-timeout");
inline constexpr int kAdvancedError = result_codes_detail::code_named("advanced-error");

// What an operation came to: its result code and, when it failed, the text that says why in the
// user's words (the front end shows it with the code in its error box). An empty text: the code
// says it all, or the front end has its own words for it.
struct Outcome {
  int code = kOk;
  std::string why;
};

}  // namespace qv
