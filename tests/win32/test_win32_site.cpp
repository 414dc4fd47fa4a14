// The native window's site: the "Si&te" popup, the Site dialog on a real site record (a ledger
// in a file of the test's own) against the simulated sensors, Log Timestamps' tick, and the
// channel chart after an RF Channel Scan. What the list and the chart draw is read back from
// their painting (WM_PRINTCLIENT into a bitmap of the test's own).
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/persisted_settings.h"
#include "platform/utf16.h"
#include "sim/sensor_model.h"
#include "site/window_site.h"
#include "support/firmware_image.h"
#include "win32/dialog_template.h"
#include "win32/window_driver.h"

namespace qv::test {
namespace {

using Lines = std::vector<std::string>;

// A, C and D on channel 0, B on channel 5; B and D hold right sensitivity 8 where the plan's
// profile wants 10.
const std::string kSite = scenario_with(R"([
  {"address": "0x0A000001", "channel": 0, "rssi": 70},
  {"address": "0x0A000002", "channel": 5, "rssi": 60, "settings": {"right_sensitivity": 8}},
  {"address": "0x0A000003", "channel": 0, "rssi": 50},
  {"address": "0x0A000004", "channel": 0, "rssi": 40, "settings": {"right_sensitivity": 8}}
])");

constexpr char kProfile[] =
    R"({"format": "qorvemo-profile", "version": 1, "basic": {"right_sensitivity": 10}})";

// A folder holding the plan (plan.csv) beside its profile, and a site record whose ledger is in
// it too.
struct SiteFiles {
  explicit SiteFiles(const std::string& name, const std::string& plan_csv)
      : folder(temp_folder(name)),
        record(open_site_record({folder + "ledger.db", [](const std::string&) {}})) {
    std::ofstream(folder + "profile.json") << kProfile;
    std::ofstream(folder + "plan.csv") << plan_csv;
  }
  std::string plan() const { return folder + "plan.csv"; }
  std::string folder;
  std::unique_ptr<RecordAccess> record;
};

StartOptions with_record(RecordAccess* record) {
  StartOptions options;
  options.record = record;
  return options;
}

// Types the path into the open file dialog and presses Open.
void choose_in_file_dialog(WindowDriver& w, const std::string& caption, const std::string& path) {
  HWND dialog = w.wait_dialog(caption);
  ASSERT_NE(dialog, nullptr);
  // The file name box: the combo box cmb13 of the Explorer-style dialog, else the edit edt1.
  HWND name = GetDlgItem(dialog, 0x047C);
  if (!name) name = GetDlgItem(dialog, 0x0480);
  ASSERT_NE(name, nullptr);
  const std::wstring wide = utf16_of(path);
  SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()));
  w.press(dialog, IDOK);
}

// Opens the files' plan from the Si&te popup: the Site dialog, or null when it did not show.
// *before is the command's mark that wait_done waits on.
HWND open_site_dialog(WindowDriver& w, const SiteFiles& files, unsigned* before) {
  *before = w.post(CommandId::kOpenSitePlan);
  choose_in_file_dialog(w, std::string(kSitePlanDialogTitle), files.plan());
  return w.wait_dialog("Site - plan.csv");
}

struct ListRow {
  Lines cells;
  SiteRowColour colour;
};

std::vector<ListRow> list_rows(HWND list) {
  std::vector<ListRow> rows;
  const auto count = SendMessageW(list, LVM_GETITEMCOUNT, 0, 0);
  for (LRESULT r = 0; r < count; ++r) {
    ListRow row;
    for (size_t c = 0; c < kSiteHeaders.size(); ++c) {
      wchar_t text[256] = {};
      LVITEMW item{};
      item.iSubItem = static_cast<int>(c);
      item.pszText = text;
      item.cchTextMax = 256;
      SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(r), reinterpret_cast<LPARAM>(&item));
      row.cells.push_back(utf8_of(text));
    }
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = static_cast<int>(r);
    SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    row.colour = static_cast<SiteRowColour>(item.lParam);
    rows.push_back(std::move(row));
  }
  return rows;
}

// 0xRRGGBB, as site_row_rgb gives colours.
uint32_t rgb_of(COLORREF c) { return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); }

// A window's client area as it paints it, in a bitmap of the test's own.
class Painted {
 public:
  explicit Painted(HWND window) {
    GetClientRect(window, &client);
    HDC screen = GetDC(nullptr);
    dc_ = CreateCompatibleDC(screen);
    bitmap_ = CreateCompatibleBitmap(screen, client.right, client.bottom);
    ReleaseDC(nullptr, screen);
    old_ = SelectObject(dc_, bitmap_);
    SendMessageW(window, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc_),
                 PRF_CLIENT | PRF_ERASEBKGND);
  }
  ~Painted() {
    SelectObject(dc_, old_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  uint32_t rgb(int x, int y) const { return rgb_of(GetPixel(dc_, x, y)); }
  RECT client{};

 private:
  HDC dc_;
  HBITMAP bitmap_;
  HGDIOBJ old_;
};

// The background the list paints a row on: at the right of the first column (the row's number
// is at its left).
uint32_t row_background(HWND list, const Painted& painted, int row) {
  RECT bounds{LVIR_BOUNDS, 0, 0, 0};
  SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&bounds));
  const auto first = static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, 0, 0));
  return painted.rgb(bounds.left + first - 4, (bounds.top + bounds.bottom) / 2);
}

std::string notes(WindowDriver& w, HWND site) { return w.item_text(site, win32::kSiteNotesId); }

// ---- the popup and the option ------------------------------------------------------------------

// The popup's items and place are the command table's (Win32Window.OpensWith...); here: it
// opens with a record that runs site jobs.
TEST(Win32Site, TheSitePopupOpensWithASiteRecord) {
  SiteFiles files("site-popup", "address,channel\n0a000001,0\n");
  WindowDriver w(kSite, with_record(files.record.get()));
  EXPECT_FALSE(w.popup_grey(CommandPlace::kSiteMenu));
  EXPECT_FALSE(w.menu_grey(CommandId::kOpenSitePlan));
}

TEST(Win32Site, LogTimestampsTicksItsItemAndKeepsTheOption) {
  ASSERT_EQ(cfg_write_value(kCfgKeyPath, kCfgLogTimestamps, "0"), 0);
  WindowDriver w(kSite);
  const auto ticked = [&w] {
    return (GetMenuState(GetMenu(w.window()), static_cast<UINT>(CommandId::kLogTimestamps),
                         MF_BYCOMMAND) &
            MF_CHECKED) != 0;
  };
  EXPECT_FALSE(ticked());
  w.command(CommandId::kLogTimestamps);
  EXPECT_TRUE(ticked());
  EXPECT_TRUE(w.model().log_timestamps());
  EXPECT_EQ(cfg_read_value(kCfgKeyPath, kCfgLogTimestamps), "1");
  w.command(CommandId::kLogTimestamps);
  EXPECT_FALSE(ticked());
  EXPECT_EQ(cfg_read_value(kCfgKeyPath, kCfgLogTimestamps), "0");
}

// ---- the Site dialog ---------------------------------------------------------------------------

TEST(Win32Site, APlanOpensInTheSiteDialogAndCheckColoursItsRows) {
  SiteFiles files("site-check",
                  "address,name,channel,profile\n"
                  "0a000001,pole 1,0,\n"
                  "0a000002,pole 2,5,profile.json\n"
                  "0a000009,pole 3,0,\n");
  WindowDriver w(kSite, with_record(files.record.get()));
  unsigned before = 0;
  HWND site = open_site_dialog(w, files, &before);
  ASSERT_NE(site, nullptr);
  EXPECT_EQ(GetWindow(site, GW_OWNER), w.window());
  HWND list = GetDlgItem(site, win32::kSiteTableId);
  std::vector<ListRow> rows = list_rows(list);
  ASSERT_EQ(rows.size(), 3u);
  // A row's number is its line in the plan, the header's being 1.
  EXPECT_EQ(rows[1].cells, (Lines{"3", "0a000002", "pole 2", "5", "", "", "", ""}));
  for (const ListRow& r : rows) EXPECT_EQ(r.colour, SiteRowColour::kPlanned);
  EXPECT_EQ(notes(w, site), "3 sensors on 2 channels, not checked yet");
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(site, win32::kSiteStopId)));

  w.press(site, win32::kSiteCheckId);
  ASSERT_TRUE(w.wait_for([&] {
    return notes(w, site).find("at their target") != std::string::npos;
  })) << notes(w, site);
  ASSERT_TRUE(w.wait_for([&] { return IsWindowEnabled(GetDlgItem(site, IDCANCEL)) != FALSE; }));
  EXPECT_EQ(notes(w, site),
            "Not in the plan: 0a000003 on channel 0, RSSI 50, firmware 3.2.1_272\r\n"
            "Not in the plan: 0a000004 on channel 0, RSSI 40, firmware 3.2.1_272\r\n"
            "1 of 3 rows at their target, 1 differ, 1 missing, 2 sensors not in the plan");
  rows = list_rows(list);
  ASSERT_EQ(rows.size(), 3u);
  // clang-format off
  const struct { const char* state; SiteRowColour colour; } kWant[] = {
    {"found",   SiteRowColour::kFound},
    {"differs", SiteRowColour::kDiffers},
    {"missing", SiteRowColour::kMissing},
  };
  // clang-format on
  const Painted painted(list);
  for (size_t r = 0; r < rows.size(); ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(rows[r].cells[4], kWant[r].state);
    EXPECT_EQ(rows[r].colour, kWant[r].colour);
    EXPECT_EQ(row_background(list, painted, static_cast<int>(r)), site_row_rgb(kWant[r].colour));
  }
  EXPECT_EQ(rows[1].cells[7].rfind("differs: right_sensitivity", 0), 0u) << rows[1].cells[7];
  // Nothing was written by the check.
  EXPECT_EQ(w.sim.rig.sensor(0x0A000002)->settings_writes(), 0u);
  w.press(site, IDCANCEL);
  w.wait_done(before);
  EXPECT_EQ(w.ui.site_dialog(), nullptr);
}

TEST(Win32Site, RunAsksFirstAndStopEndsItBetweenSensors) {
  SiteFiles files("site-run",
                  "address,channel,profile\n"
                  "0a000002,5,profile.json\n"
                  "0a000004,0,profile.json\n");
  WindowDriver w(kSite, with_record(files.record.get()));
  unsigned before = 0;
  HWND site = open_site_dialog(w, files, &before);
  ASSERT_NE(site, nullptr);
  HWND list = GetDlgItem(site, win32::kSiteTableId);
  // Stop is pressed as soon as the list shows the first row done; the run takes it before the
  // next sensor.
  bool stop_pressed = false;
  std::vector<bool> stop_enabled;
  const std::function<void(const CWPSTRUCT&)> watch = [&](const CWPSTRUCT& m) {
    if (m.hwnd == GetDlgItem(site, win32::kSiteStopId) && m.message == WM_ENABLE)
      stop_enabled.push_back(m.wParam != 0);
    if (stop_pressed || m.hwnd != list || m.message != LVM_SETITEMTEXTW) return;
    const auto* item = reinterpret_cast<const LVITEMW*>(m.lParam);
    if (item->pszText && std::wstring(item->pszText) == L"done") {
      stop_pressed = true;
      w.press(site, win32::kSiteStopId);
    }
  };
  w.on_ui([&] { w.on_sent = watch; });
  w.press(site, win32::kSiteRunId);
  HWND question = w.wait_dialog("Site");
  EXPECT_EQ(w.box_text(question), site_run_question(2));
  w.press(question, IDYES);
  ASSERT_TRUE(w.wait_for([&] { return notes(w, site).find("stopped") != std::string::npos; }))
      << notes(w, site);
  ASSERT_TRUE(w.wait_for([&] { return IsWindowEnabled(GetDlgItem(site, IDCANCEL)) != FALSE; }));
  w.on_ui([&] { w.on_sent = nullptr; });
  const std::vector<ListRow> rows = list_rows(list);
  ASSERT_EQ(rows.size(), 2u);
  // The channels in the plan's order: channel 5's row first.
  EXPECT_EQ(rows[0].cells[4], "done");
  EXPECT_EQ(rows[0].colour, SiteRowColour::kDone);
  EXPECT_EQ(rows[1].colour, SiteRowColour::kPlanned);
  EXPECT_EQ(rows[1].cells[4], "");
  EXPECT_EQ(w.sim.rig.sensor(0x0A000002)->settings().right_sensitivity, 10);
  EXPECT_EQ(w.sim.rig.sensor(0x0A000004)->settings().right_sensitivity, 8);
  // Stop took input from the run's start until it was pressed.
  ASSERT_FALSE(stop_enabled.empty());
  EXPECT_TRUE(stop_enabled.front());
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(site, win32::kSiteStopId)));
  const Painted painted(list);
  EXPECT_EQ(row_background(list, painted, 0), site_row_rgb(SiteRowColour::kDone));
  EXPECT_EQ(row_background(list, painted, 1), site_row_rgb(SiteRowColour::kPlanned));
  w.press(site, IDCANCEL);
  w.wait_done(before);
}

// The "Broadcast where safe" box is there, off, when the dialog opens; clicked, it makes Run send
// the image to the plan's two old sensors of channel 0 once, by broadcast, and their rows say
// so. While the run goes on the box takes no input.
TEST(Win32Site, TheBroadcastBoxIsOffWhenTheDialogOpensAndTickedMakesRunBroadcast) {
  // Both run 3.2.1_272; the plan's image runs as 3.4.0_320.
  const std::string scenario = scenario_with(R"([
    {"address": "0x0A000001", "channel": 0, "rssi": 70, "firmware": "3.2.1", "build": 272,
     "images": [{"crc": "*", "firmware": "3.4.0", "build": 320}]},
    {"address": "0x0A000003", "channel": 0, "rssi": 50, "firmware": "3.2.1", "build": 272,
     "images": [{"crc": "*", "firmware": "3.4.0", "build": 320}]}
  ])");
  SiteFiles files("site-broadcast",
                  "address,channel,firmware,version\n"
                  "0a000001,0,firmware.vfw,3.4.0_320\n"
                  "0a000003,0,firmware.vfw,3.4.0_320\n");
  write_valid_image(files.folder + "firmware.vfw", 4);
  WindowDriver w(scenario, with_record(files.record.get()));
  unsigned before = 0;
  HWND site = open_site_dialog(w, files, &before);
  ASSERT_NE(site, nullptr);
  HWND box = GetDlgItem(site, win32::kSiteBroadcastId);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(w.text(box), kSiteBroadcastText);
  EXPECT_EQ(GetWindowLongW(box, GWL_STYLE) & BS_TYPEMASK, BS_AUTOCHECKBOX);
  EXPECT_EQ(IsDlgButtonChecked(site, win32::kSiteBroadcastId), BST_UNCHECKED);
  EXPECT_TRUE(IsWindowEnabled(box));

  // A click as the mouse makes it: the box ticks itself and tells the dialog.
  PostMessageW(box, BM_CLICK, 0, 0);
  ASSERT_TRUE(
      w.wait_for([&] { return IsDlgButtonChecked(site, win32::kSiteBroadcastId) == BST_CHECKED; }));
  std::vector<bool> box_enabled;
  w.on_ui([&] {
    w.on_sent = [&](const CWPSTRUCT& m) {
      if (m.hwnd == box && m.message == WM_ENABLE) box_enabled.push_back(m.wParam != 0);
    };
  });
  w.press(site, win32::kSiteRunId);
  HWND question = w.wait_dialog("Site");
  EXPECT_EQ(w.box_text(question), site_run_question(2));
  w.press(question, IDYES);
  ASSERT_TRUE(w.wait_for([&] {
    return notes(w, site).find("at their target") != std::string::npos;
  })) << notes(w, site);
  ASSERT_TRUE(w.wait_for([&] { return IsWindowEnabled(GetDlgItem(site, IDCANCEL)) != FALSE; }));
  w.on_ui([&] { w.on_sent = nullptr; });
  EXPECT_EQ(box_enabled, (std::vector<bool>{false, true}));
  EXPECT_EQ(IsDlgButtonChecked(site, win32::kSiteBroadcastId), BST_CHECKED);  // for the next run

  const std::vector<ListRow> rows = list_rows(GetDlgItem(site, win32::kSiteTableId));
  ASSERT_EQ(rows.size(), 2u);
  for (const ListRow& r : rows) {
    SCOPED_TRACE(r.cells[1]);
    EXPECT_EQ(r.colour, SiteRowColour::kDone);
    const std::string& details = r.cells[7];
    const std::string told = " [broadcast]";
    EXPECT_TRUE(details.size() > told.size() &&
                details.compare(details.size() - told.size(), told.size(), told) == 0)
        << details;
  }
  for (const uint32_t a : {0x0A000001u, 0x0A000003u}) {
    EXPECT_EQ(w.sim.rig.sensor(a)->firmware(), 0x030400u);
    EXPECT_EQ(w.sim.rig.sensor(a)->channel(), 0);
  }
  w.press(site, IDCANCEL);
  w.wait_done(before);
}

// ---- the channel chart -------------------------------------------------------------------------

// The chart beside the main window: main's left and right, the work area's width, where the
// chart of 500 x 300 goes. The main window's top is 100, the area 0..1000 high.
TEST(Win32Site, TheChartGoesBesideTheMainWindowWhereTheScreenHasRoom) {
  // clang-format off
  const struct { LONG left, right, area_width, x; } kCases[] = {
    {200,  700, 1920,  704},  // room at the right
    {1300, 1800, 1920, 796},  // none at the right, room at the left
    {300,  800, 1024,  524},  // room at neither side: at the area's right edge
    {0,    400, 300,     0},  // an area narrower than the chart: at its left edge
  };
  // clang-format on
  for (const auto& c : kCases) {
    const POINT at =
        win32::chart_place({c.left, 100, c.right, 400}, {0, 0, c.area_width, 1000}, {500, 300});
    EXPECT_EQ(at.x, c.x) << c.left << ".." << c.right << " in " << c.area_width;
    EXPECT_EQ(at.y, 100);
  }
  EXPECT_EQ(win32::chart_place({0, 900, 400, 1000}, {0, 0, 1920, 1000}, {500, 300}).y, 700);
}

// The scan ends with its box.
void scan_channels(WindowDriver& w) {
  const unsigned before = w.post(CommandId::kRfChannelScan);
  w.press(w.wait_dialog("Info"), IDOK);
  w.wait_done(before);
}

TEST(Win32Site, AnRfChannelScanShowsItsChartBesideTheWindow) {
  WindowDriver w(kSite);
  EXPECT_EQ(w.ui.channel_chart().window(), nullptr);
  scan_channels(w);
  HWND chart = w.ui.channel_chart().window();
  ASSERT_NE(chart, nullptr);
  EXPECT_TRUE(IsWindowVisible(chart));
  EXPECT_EQ(GetWindow(chart, GW_OWNER), w.window());
  EXPECT_EQ(w.text(chart), "RF Channels");
  RECT main{}, beside{}, area{};
  GetWindowRect(w.window(), &main);
  GetWindowRect(chart, &beside);
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  const POINT at =
      win32::chart_place(main, area, {beside.right - beside.left, beside.bottom - beside.top});
  EXPECT_EQ(beside.left, at.x);
  EXPECT_EQ(beside.top, at.y);
  // Three replies on channel 0, one on channel 5, none elsewhere: bars where replies came; 22,
  // which the scan never probes, a grey column.
  const Painted painted(chart);
  const ChannelChartModel& model = w.ui.channel_chart().model();
  const win32::ChartGeometry g = win32::chart_geometry(painted.client, model);
  EXPECT_EQ(g.replies_axis, (ChartAxis{5, 1}));
  // clang-format off
  const struct { uint8_t channel; bool heard; COLORREF colour; } kColumns[] = {
    {0,  true,  win32::kReplyBarColour},
    {5,  true,  win32::kReplyBarColour},
    {6,  false, win32::kChartBackground},
    {22, false, win32::kNotProbedColour},
  };
  // clang-format on
  for (const auto& c : kColumns) {
    SCOPED_TRACE(int{c.channel});
    const RECT bar = g.bar(model, c.channel);
    EXPECT_EQ(bar.top < bar.bottom, c.heard);
    const int x = (g.column_left(c.channel) + g.column_right(c.channel)) / 2;
    EXPECT_EQ(painted.rgb(x, g.plot.bottom - 2), rgb_of(c.colour));
  }
  // The next scan draws in the same window.
  scan_channels(w);
  EXPECT_EQ(w.ui.channel_chart().window(), chart);
}

}  // namespace
}  // namespace qv::test
