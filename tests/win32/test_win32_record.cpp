// The native window recording into a real ledger: a scan leaves its events in a temporary
// SQLite file, and the "&Record" popup holds its items in the table's order, the ones that act
// on one sensor grey until a scan lists one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ledger/ledger.h"
#include "ledger/window_record.h"
#include "platform/utf16.h"
#include "win32/window_driver.h"

namespace qv::test {
namespace {

using Lines = std::vector<std::string>;

// The weaker sensor (RSSI 50) comes first here, so a record kept in strongest-first order can be
// told from one that copies the scenario's order.
const std::string kTwoSensors = scenario_with(R"([
  {"address": "0x0A000001", "rssi": 50, "firmware": "3.2.1", "build": 272, "rf_version": "1.4.2"},
  {"address": "0x0A000002", "rssi": 80, "firmware": "3.1.0", "build": 7, "rf_version": "1.3.0"}
])");

Lines record_popup_items(HWND window) {
  // The enum's value serves as the popup's zero-based position in the menu bar.
  HMENU popup = GetSubMenu(GetMenu(window), static_cast<int>(CommandPlace::kRecordMenu));
  Lines items;
  // For a null popup GetMenuItemCount gives -1, so the loop is skipped and the caller compares
  // against an empty list.
  for (int i = 0; i < GetMenuItemCount(popup); ++i) {
    wchar_t text[80] = {};
    GetMenuStringW(popup, static_cast<UINT>(i), text, 80, MF_BYPOSITION);
    items.push_back(utf8_of(text));
  }
  return items;
}

TEST(Win32Record, AScanInTheNativeWindowIsRecordedAndTheRecordPopupHoldsItsItems) {
  const std::string ledger = temp_folder("record") + "ledger.db";
  Lines told;
  // The callback holds told by reference, so told is declared first and outlives the record.
  const auto record =
      open_ledger_record({ledger, [&told](const std::string& text) { told.push_back(text); }});
  StartOptions options;
  options.record = record.get();
  const CommandId on_one_sensor[] = {CommandId::kHistory, CommandId::kUndoLastChange,
                                     CommandId::kSaveProfile, CommandId::kApplyProfile};
  {
    // The driver gets only a raw pointer to the record; the inner block ends the window before the
    // ledger is read and before the record goes.
    WindowDriver w(kTwoSensors, options);
    EXPECT_FALSE(w.popup_grey(CommandPlace::kRecordMenu));
    EXPECT_EQ(record_popup_items(w.window()),
              (Lines{"&History...", "Site &Name...", "&Undo Last Change", "Save &Profile...",
                     "&Apply Profile...", "Commissioning &Report..."}));
    for (const CommandId id : on_one_sensor) EXPECT_TRUE(w.menu_grey(id)) << static_cast<int>(id);
    EXPECT_FALSE(w.menu_grey(CommandId::kCommissioningReport));
    w.command(CommandId::kScan);
    // The test selects no line: listing sensors is enough to enable these items.
    for (const CommandId id : on_one_sensor) EXPECT_FALSE(w.menu_grey(id)) << static_cast<int>(id);
  }
  const LedgerOpen opened = open_sqlite_ledger(ledger, false);
  ASSERT_EQ(opened.problem, "");
  std::vector<LedgerEvent> events;
  ASSERT_EQ(opened.ledger->read({}, &events), "");
  Lines kinds;
  for (const LedgerEvent& e : events) {
    // An event without an address gives its bare kind, "scan"; one with an address gives, for
    // example, "seen 167772162" for 0x0A000002.
    kinds.push_back(e.kind + (e.address ? " " + std::to_string(*e.address) : ""));
    EXPECT_EQ(e.stick_serial, "c0ffee");
  }
  EXPECT_EQ(kinds, (Lines{"scan", "seen " + std::to_string(0x0A000002u),
                          "seen " + std::to_string(0x0A000001u)}));
  EXPECT_TRUE(told.empty());
}

}  // namespace
}  // namespace qv::test
