// A record for the window's tests: History answers from a fixed list of rows, the site it is
// told is kept, and its recorder only counts the scans it hears of.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/record_access.h"

namespace qv::testing {

// A recorder that only counts the scans it is told of.
class ScanCounter final : public CommandRecorder {
 public:
  void scanned(const StickSession&, int) override { ++scans; }
  void settings_read(const StickSession&, const DeviceRecord&, SettingsPart, int) override {}
  void settings_written(const StickSession&, const DeviceRecord&, SettingsPart, int) override {}
  void firmware_flashed(const StickSession&, const DeviceRecord*, const FlashRecord&) override {}
  void flash_confirmed(const StickSession&, const std::vector<FlashedSensor>&, int) override {}
  void pin_changed(const StickSession&, const ValueChange&) override {}
  void channel_changed(const StickSession&, const ValueChange&, uint8_t) override {}
  void logged(const StickSession&, const DeviceRecord&, const std::string&, unsigned,
              int) override {}
  void command_sent(const StickSession&, std::string_view, const DeviceRecord*, int) override {}
  void channel_scanned(const StickSession&, const ChannelScanResult&, int) override {}
  void loggings_killed(const StickSession&, int) override {}
  int scans = 0;
};

// A record that keeps the site it is told and answers History from a fixed list of events.
class FixedRecord final : public RecordAccess {
 public:
  CommandRecorder& recorder() override { return counter; }
  void set_site(const std::string& s) override { site = s; }
  std::string history(uint32_t address, std::vector<HistoryRow>* out) override {
    asked.push_back(address);
    *out = rows;
    return "";
  }
  ScanCounter counter;
  std::string site;
  std::vector<uint32_t> asked;
  std::vector<HistoryRow> rows;
};

}  // namespace qv::testing
