// A Ui for the firmware tests: every box as "CAPTION: text", and every text of the detail part
// in order, where the update writes its steps and block texts.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui.h"

namespace qv::firmware_test {

class DetailUi final : public Ui {
 public:
  BoxAnswer message_box(std::string_view text, std::string_view caption, BoxIcon,
                        BoxButtons) override {
    boxes.push_back(std::string(caption) + ": " + std::string(text));
    return BoxAnswer::Ok;
  }
  void set_status(StatusPart part, std::string_view text) override {
    if (part == kDetailPart) details.emplace_back(text);
  }
  void peek() override {}
  void set_wait_cursor(bool) override {}
  // How often the detail part showed exactly this text.
  size_t count(const std::string& text) const {
    return static_cast<size_t>(std::count(details.begin(), details.end(), text));
  }
  std::vector<std::string> boxes;
  std::vector<std::string> details;
};

}  // namespace qv::firmware_test
