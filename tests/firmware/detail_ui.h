// What the firmware tests share: a Ui that keeps every box as "CAPTION: text" and every text of
// the detail part in order (where the update writes its steps and block texts), and an image
// written to a temporary file, the file an update is given.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/operations.h"
#include "app/ui.h"
#include "firmware/firmware.h"
#include "link/stick.h"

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

// An update of the image file as the window runs it: the load, then the programming, and a
// failure's box in the window's words. The stick reports its steps to the process UI when it
// is a session's stick.
inline int update_from_file(Stick& stick, const DeviceRecord* target, const std::string& path) {
  const FirmwareLoad load = firmware_load(path);
  const Outcome outcome = load.result != kOk ? Outcome{load.result, load.error}
                                             : firmware_update(stick, target, load.image);
  failure_box(outcome);
  return outcome.code;
}

// The image in a file of its own for the life of the object, at `path`.
class ImageFile {
 public:
  ImageFile(const std::vector<uint8_t>& image, const std::string& stem)
      : path(std::filesystem::temp_directory_path() /
             (stem + "_" + std::to_string(::getpid()) + ".vfw")) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
  }
  ~ImageFile() { std::filesystem::remove(path); }
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;

  const std::filesystem::path path;
};

}  // namespace qv::firmware_test
