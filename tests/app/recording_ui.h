// A Ui that records every message box and status text and answers questions from a script.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "app/ui.h"

namespace qv::testing {

struct RecordedBox {
  std::string text;
  std::string caption;
  BoxIcon icon;
  BoxButtons buttons;
};

class RecordingUi final : public Ui {
 public:
  // Installed through set_ui for as long as it lives; the destructor sets nullptr and does not
  // restore an earlier Ui, so two lifetimes must not overlap.
  RecordingUi() { set_ui(this); }
  ~RecordingUi() override { set_ui(nullptr); }

  BoxAnswer message_box(std::string_view text, std::string_view caption, BoxIcon icon,
                        BoxButtons buttons) override {
    boxes.push_back({std::string(text), std::string(caption), icon, buttons});
    // An Ok box takes nothing from the script: with answers holding one Yes, an Ok box and then
    // two questions return Ok, Yes, No.
    if (buttons == BoxButtons::Ok) return BoxAnswer::Ok;
    if (answers.empty()) return BoxAnswer::No;
    BoxAnswer a = answers.front();
    answers.pop_front();
    return a;
  }
  void set_status(StatusPart part, std::string_view text) override { status[part] = std::string(text); }
  void peek() override {}
  void set_wait_cursor(bool) override {}

  std::vector<RecordedBox> boxes;
  // Keyed by StatusPart; a later text for a part replaces the earlier one.
  std::map<int, std::string> status;
  std::deque<BoxAnswer> answers;
};

}  // namespace qv::testing
