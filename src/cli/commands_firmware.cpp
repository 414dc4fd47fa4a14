// The firmware file, looked at without the stick.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/cli_context.h"
#include "firmware/firmware.h"
#include "platform/ui.h"

namespace qv {

namespace {

std::string firmware_info_text(const FirmwareImage& image) {
  const uint32_t blocks = image.block_count();
  const uint32_t empty = image.empty_block_count();
  std::string text = "file:   " + FirmwareFilePath + "\n";
  text += "size:   " + std::to_string(image.length) + " bytes\n";
  text += "blocks: " + std::to_string(blocks) + " of 128 bytes, " + std::to_string(empty) +
          " empty (all 0xFF, not sent), " + std::to_string(blocks - empty) + " to send\n";
  text += std::string("crc:    ") + (image.debug ? "not checked (debug image)" : "ok") + "\n";
  text += std::string("debug:  ") + (image.debug ? "yes" : "no") + "\n";
  return text;
}

std::string firmware_info_json(const FirmwareImage& image) {
  const nlohmann::ordered_json j = {
      {"file", FirmwareFilePath},
      {"size", image.length},
      {"blocks", image.block_count()},
      {"empty_blocks", image.empty_block_count()},
      {"crc", image.debug ? "not-checked" : "ok"},
      {"debug", image.debug},
  };
  return j.dump(2) + "\n";
}

}  // namespace

int cmd_firmware_info(const CliContext& cx) {
  FirmwareFilePath = *cx.args.file;
  const FirmwareLoad load = firmware_load(FirmwareFilePath);
  if (load.result != 0) {
    // The box the update closes with when its load fails.
    cx.ui.message_box("Error " + std::to_string(load.result) + " !\n\n" + load.error, "ERROR",
                      BoxIcon::None, BoxButtons::Ok);
    return exit_code_for(load.result);
  }
  print_result(cx, cx.args.json ? firmware_info_json(load.image) : firmware_info_text(load.image));
  return kExitOk;
}

}  // namespace qv
