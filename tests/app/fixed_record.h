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

// A record that keeps the site it is told, answers History from a fixed list of events, has no
// settings write to take back and "writes" a report by noting where.
class FixedRecord final : public RecordAccess {
 public:
  CommandRecorder& recorder() override { return counter; }
  void set_site(const std::string& s) override { site = s; }
  std::string history(uint32_t address, std::vector<HistoryRow>* out) override {
    asked.push_back(address);
    *out = rows;
    return "";
  }
  std::string last_write(uint32_t, std::optional<RecordedWrite>* write, std::string* why) override {
    write->reset();
    *why = "no settings write of the sensor is recorded";
    return "";
  }
  UndoPlan plan_undo(const std::optional<RecordedWrite>&, const SensorSettings&) override {
    return {};
  }
  std::vector<std::string> report_extensions() override { return extensions; }
  std::string write_report(const std::string& at, const std::string& path,
                           std::string* outcome) override {
    reports.push_back(at + " " + path);
    *outcome = "No sensor in this selection.";
    return "";
  }
  ScanCounter counter;
  std::string site;
  std::vector<std::string> extensions{"html", "csv"};
  std::vector<std::string> reports;  // "<site> <path>"
  std::vector<uint32_t> asked;
  std::vector<HistoryRow> rows;
};

}  // namespace qv::testing
