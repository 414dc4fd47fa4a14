// The native Windows window, in the test's own process: the real window on a thread, the
// simulated stick and sensors behind it in virtual time, driven through window messages.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/fixed_record.h"
#include "app/persisted_settings.h"
#include "platform/utf16.h"
#include "sim/sensor_model.h"
#include "win32/dialog_template.h"
#include "win32/window_driver.h"

namespace qv::test {
namespace {

using win32::kSensorListId;
using Lines = std::vector<std::string>;

constexpr uint32_t kWeak = 0x0A000001;        // RSSI 50, logs 20 lines a second: line 2
constexpr uint32_t kStrong = 0x0A000002;      // RSSI 80: line 0
constexpr uint32_t kBootloader = 0x0A000003;  // RSSI 65, in its bootloader: line 1

const std::string kThreeSensors = scenario_with(R"([
  {"address": "0x0A000001", "rssi": 50, "firmware": "3.2.1", "build": 272, "rf_version": "1.4.2",
   "log_lines_per_second": 20, "erase_ms": 300,
   "images": [{"crc": "*", "firmware": "3.4.0", "build": 320}],
   "settings": {"left_sensitivity": 10, "right_sensitivity": 8},
   "defaults": {"left_sensitivity": 11, "right_sensitivity": 9}},
  {"address": "0x0A000002", "rssi": 80, "firmware": "3.1.0", "build": 7, "rf_version": "1.3.0"},
  {"address": "0x0A000003", "rssi": 65, "bootloader": true}
])");

const sim::SimSensor& sensor(WindowDriver& w, uint32_t address) {
  const sim::SimSensor* s = w.sim.rig.sensor(address);
  EXPECT_NE(s, nullptr);
  return *s;
}

// Every control of a layout with an id of its own sits where the dialog units put it, in the
// dialog's font; the client area has the layout's size. A drop-down list's table height counts
// the opened list, so only its top, left and width are compared.
void expect_layout(HWND dialog, const win32::DialogLayout& layout) {
  ASSERT_NE(dialog, nullptr);
  RECT size{0, 0, layout.width, layout.height};
  MapDialogRect(dialog, &size);
  RECT client{};
  GetClientRect(dialog, &client);
  EXPECT_EQ(client.right, size.right) << layout.caption;
  EXPECT_EQ(client.bottom, size.bottom) << layout.caption;
  for (const win32::ControlItem& c : layout.controls) {
    if (c.id == kNoControlId) continue;
    HWND control = GetDlgItem(dialog, c.id);
    ASSERT_NE(control, nullptr) << layout.caption << " control " << c.id;
    // The dialog manager converts the position and the size each on its own.
    RECT want{c.rect.x, c.rect.y, c.rect.width, c.rect.height};
    MapDialogRect(dialog, &want);
    want.right += want.left;
    want.bottom += want.top;
    RECT got{};
    GetWindowRect(control, &got);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&got), 2);
    EXPECT_EQ(got.left, want.left) << layout.caption << " control " << c.id;
    EXPECT_EQ(got.top, want.top) << layout.caption << " control " << c.id;
    EXPECT_EQ(got.right, want.right) << layout.caption << " control " << c.id;
    if (c.cls != win32::ControlClass::kComboBox) {
      EXPECT_EQ(got.bottom, want.bottom) << layout.caption << " control " << c.id;
    }
  }
}

// ---- start-up ----------------------------------------------------------------------------------

TEST(Win32Window, OpensWithTheStatusPartsAndTheSensorItemsGrey) {
  WindowDriver w(kThreeSensors);
  wchar_t title[64] = {};
  GetWindowTextW(w.window(), title, 64);
  EXPECT_EQ(std::wstring(title), L"qor.vemo Configurator");
  // The port part marks a port given on the command line.
  EXPECT_EQ(w.status(kPortPart), "* COM7");
  EXPECT_EQ(w.status(kPinPart), "No Pin");
  EXPECT_EQ(w.status(kChannelPart), "RF 0");
  EXPECT_EQ(w.status(kActivityPart), "Idle");
  EXPECT_EQ(w.status(kDetailPart), "kervan USB-Stick [c0ffee] RF:2.0.7");
  int ends[5] = {};
  EXPECT_EQ(SendMessageW(w.item(win32::kStatusBarId), SB_GETPARTS, 5,
                         reinterpret_cast<LPARAM>(ends)),
            5);
  EXPECT_EQ(std::vector<int>(ends, ends + 5), (std::vector<int>{50, 95, 135, 220, -1}));

  for (CommandId id : {CommandId::kIdentify, CommandId::kBasicSettings,
                       CommandId::kAdvancedSettings})
    EXPECT_TRUE(w.menu_grey(id)) << static_cast<int>(id);
  for (CommandId id : {CommandId::kFlashFirmware, CommandId::kRfChannelScan,
                       CommandId::kShowAdvanced, CommandId::kAbout})
    EXPECT_FALSE(w.menu_grey(id)) << static_cast<int>(id);
  EXPECT_TRUE(w.advanced_popup_grey());
  // This window records nothing: the Record and Site popups, the last two, are there and grey,
  // and stay so when a scan lists sensors.
  EXPECT_TRUE(w.popup_grey(CommandPlace::kRecordMenu));
  EXPECT_TRUE(w.popup_grey(CommandPlace::kSiteMenu));
  EXPECT_FALSE(w.popup_grey(CommandPlace::kHelpMenu));
  EXPECT_TRUE(w.menu_grey(CommandId::kHistory));
  EXPECT_FALSE(w.menu_grey(CommandId::kSiteName));
  EXPECT_FALSE(IsWindowVisible(w.item(1010)));
  EXPECT_FALSE(IsWindowVisible(w.item(1011)));
  EXPECT_FALSE(IsWindowVisible(w.item(win32::kAllowBroadcastId)));
  EXPECT_TRUE(IsWindowVisible(w.item(1003)));

  // The menu is the command table: its popups and items in order, with their mnemonics.
  HMENU menu = GetMenu(w.window());
  const int popups = static_cast<int>(kMenuPopupTexts.size());
  ASSERT_EQ(GetMenuItemCount(menu), 6);
  for (int p = 0; p < popups; ++p) {
    wchar_t text[64] = {};
    GetMenuStringW(menu, static_cast<UINT>(p), text, 64, MF_BYPOSITION);
    EXPECT_EQ(utf8_of(text), kMenuPopupTexts[static_cast<size_t>(p)]);
    HMENU popup = GetSubMenu(menu, p);
    int i = 0;
    for (const WindowCommand& c : kWindowCommands) {
      if (static_cast<int>(c.place) != p) continue;
      EXPECT_EQ(GetMenuItemID(popup, i), static_cast<UINT>(c.id));
      GetMenuStringW(popup, static_cast<UINT>(i), text, 64, MF_BYPOSITION);
      EXPECT_EQ(utf8_of(text), c.text);
      ++i;
    }
    EXPECT_EQ(GetMenuItemCount(popup), i);
  }
  expect_layout(w.window(), win32::main_window_layout());
}

// The port part is as wide as the port's name needs (the short "* COM7" above keeps its 50
// pixels): a COM port with two digits, a gateway's URL. The parts after it keep their widths,
// in their order.
TEST(Win32Window, ThePortPartFitsThePortsName) {
  struct Case {
    const char* port;
    const char* shown;
  };
  const Case cases[] = {{"COM30", "* COM30"},
                        {"rfc2217://127.0.0.1:4001", "* rfc2217://127.0.0.1:4001"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    StartOptions options;
    options.port = c.port;
    WindowDriver w(kThreeSensors, options);
    EXPECT_EQ(w.status(kPortPart), c.shown);
    EXPECT_EQ(w.status(kDetailPart), "kervan USB-Stick [c0ffee] RF:2.0.7");
    HWND bar = w.item(win32::kStatusBarId);
    const auto font = reinterpret_cast<HFONT>(SendMessageW(bar, WM_GETFONT, 0, 0));
    ASSERT_NE(font, nullptr);
    HDC dc = GetDC(bar);
    const HGDIOBJ before = SelectObject(dc, font);
    const std::wstring shown = utf16_of(c.shown);
    SIZE text{};
    GetTextExtentPoint32W(dc, shown.c_str(), static_cast<int>(shown.size()), &text);
    SelectObject(dc, before);
    ReleaseDC(bar, dc);
    RECT part{};
    ASSERT_TRUE(SendMessageW(bar, SB_GETRECT, kPortPart, reinterpret_cast<LPARAM>(&part)));
    // The text, the part's sunken edge on either side and the gap before the text.
    EXPECT_GE(part.right - part.left, text.cx + 2 * GetSystemMetrics(SM_CXEDGE) + 3)
        << "the text is " << text.cx << " pixels wide";
    int ends[5] = {};
    ASSERT_EQ(SendMessageW(bar, SB_GETPARTS, 5, reinterpret_cast<LPARAM>(ends)), 5);
    EXPECT_GT(ends[0], kStatusPartEnds[0]);
    for (size_t i = 1; i < kStatusPartEnds.size(); ++i)
      EXPECT_EQ(ends[i] - ends[i - 1], kStatusPartEnds[i] - kStatusPartEnds[i - 1]) << i;
    EXPECT_EQ(ends[4], -1);
  }
}

TEST(Win32Window, ExpertModeShowsAllowBroadcastAndOpensTheAdvancedMenu) {
  StartOptions expert;
  expert.expert = true;
  expert.auto_detected = true;
  WindowDriver w(kThreeSensors, expert);
  EXPECT_EQ(w.status(kPortPart), "COM7");
  EXPECT_TRUE(IsWindowVisible(w.item(win32::kAllowBroadcastId)));
  EXPECT_FALSE(w.advanced_popup_grey());
  EXPECT_TRUE(w.menu_grey(CommandId::kShowAdvanced));
}

// ---- the list ----------------------------------------------------------------------------------

TEST(Win32Window, ScanListsTheSensorsStrongestFirstAndShowsTheSensorControls) {
  WindowDriver w(kThreeSensors);
  w.command(CommandId::kScan);
  const Lines lines = w.list_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "kervan Sensor [0a000002] 3.1.0_7 (RSSI:80, RF:1.3.0)");
  EXPECT_NE(lines[1].find("[0a000003]"), std::string::npos);
  EXPECT_EQ(lines[2], "kervan Sensor [0a000001] 3.2.1_272 (RSSI:50, RF:1.4.2)");
  // Each line carries the DeviceList record it stands for.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(SendMessageW(w.item(kSensorListId), LB_GETITEMDATA, i, 0), i + 1);
  EXPECT_TRUE(IsWindowVisible(w.item(1010)));
  EXPECT_TRUE(IsWindowVisible(w.item(1011)));
  EXPECT_FALSE(w.menu_grey(CommandId::kIdentify));
  EXPECT_FALSE(w.menu_grey(CommandId::kBasicSettings));
  EXPECT_TRUE(w.popup_grey(CommandPlace::kRecordMenu));
  EXPECT_EQ(w.status(kActivityPart), "Done");
  // The scan ran with the window disabled, and it is enabled again.
  const auto seen = w.take_observed();
  const auto enabled = std::count_if(seen.begin(), seen.end(),
                                     [](const Observed& o) { return o.kind == Observed::kEnabled; });
  EXPECT_EQ(enabled, 2);
  EXPECT_TRUE(IsWindowEnabled(w.window()));

  w.command(CommandId::kClear);
  EXPECT_TRUE(w.list_lines().empty());
  EXPECT_FALSE(IsWindowVisible(w.item(1010)));
  EXPECT_TRUE(w.menu_grey(CommandId::kIdentify));
}

// A click on Clear reaches the window when it is idle; made while a scan runs, it is dropped
// with the window's other queued input when the scan ends, and the fresh list stays. A command
// the window ignores (Enter's IDOK) posted after the click marks when the queue has been served.
TEST(Win32Window, InputQueuedDuringAScanIsDropped) {
  WindowDriver w(kThreeSensors);
  HWND clear = w.item(1004);
  const auto click_and_mark = [&] {
    PostMessageW(clear, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    PostMessageW(clear, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    w.post_command_id(IDOK);
  };
  w.command(CommandId::kScan);
  unsigned before = w.ui.commands_done();
  click_and_mark();
  w.wait_done(before, 2);
  EXPECT_TRUE(w.list_lines().empty()) << "an idle click on Clear clears";

  before = w.post(CommandId::kScan);
  click_and_mark();
  w.wait_done(before, 2);
  EXPECT_EQ(w.ui.commands_done(), before + 2) << "the scan and the mark, no Clear";
  EXPECT_EQ(w.list_lines().size(), 3u);
}

// The sensor target rule with its boxes, and what reaches the sensors.
TEST(Win32Window, SelectionRulesChooseTheSensorOrWarn) {
  struct Case {
    const char* name;
    CommandId command;
    std::vector<int> selected;
    const char* caption;  // the box shown, or none
    const char* box;
    uint32_t reached;      // the sensor that executed the command, or 0
    uint8_t code;
    const char* activity;  // none: not looked at
  };
  // A sensor in its bootloader is sent Identify, but answers only its own commands.
  // clang-format off
  const Case cases[] = {
      {"nothing selected of three", CommandId::kIdentify,  {},     "Warning", "Please select one device first", 0,       3, nullptr},
      {"two selected",              CommandId::kIdentify,  {0, 2}, "Warning", "Please select one device first", 0,       3, nullptr},
      {"one selected",              CommandId::kIdentify,  {0},    nullptr,   nullptr,                          kStrong, 3, "Done"},
      {"identify a bootloader",     CommandId::kIdentify,  {1},    "ERROR",   "Error 41 with action",           0,       3, "Done"},
      {"dali reset a bootloader",   CommandId::kDaliReset, {1},    "Warning", "Device in Bootloader",           0,       1, "Done"},
      {"restart the weak one",      CommandId::kRestart,   {2},    nullptr,   nullptr,                          kWeak,   2, "Done"},
  };
  // clang-format on
  WindowDriver w(kThreeSensors);
  w.command(CommandId::kScan);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<uint32_t, unsigned> done_before;
    for (uint32_t a : {kWeak, kStrong, kBootloader})
      done_before[a] = sensor(w, a).commands_done(c.code);
    w.select_lines(c.selected);
    const unsigned before = w.post(c.command);
    if (c.box) {
      HWND box = w.wait_dialog(c.caption);
      EXPECT_EQ(w.box_text(box), c.box);
      // Warnings carry the warning icon, "ERROR" boxes none.
      const std::string caption = c.caption;
      EXPECT_EQ(w.box_icon(box), caption == "Warning" ? LoadIconW(nullptr, IDI_WARNING) : nullptr);
      w.press(box, IDOK);
    }
    w.wait_done(before);
    for (uint32_t a : {kWeak, kStrong, kBootloader})
      EXPECT_EQ(sensor(w, a).commands_done(c.code), done_before[a] + (a == c.reached ? 1 : 0))
          << std::hex << a;
    if (c.activity) {
      EXPECT_EQ(w.status(kActivityPart), c.activity);
    }
  }
}

TEST(Win32Window, DoubleClickShowsTheDeviceOnTheLine) {
  WindowDriver w(kThreeSensors);
  w.command(CommandId::kScan);
  HWND list = w.item(kSensorListId);
  SendMessageW(list, LB_SETCARETINDEX, 2, FALSE);
  const unsigned before = w.ui.commands_done();
  SendMessageW(w.window(), WM_COMMAND, MAKEWPARAM(kSensorListId, LBN_DBLCLK),
               reinterpret_cast<LPARAM>(list));
  EXPECT_EQ(w.ui.commands_done(), before + 1);
  EXPECT_EQ(sensor(w, kWeak).commands_done(3), 1u);
  EXPECT_EQ(w.status(kActivityPart), "Done");
}

// ---- questions ---------------------------------------------------------------------------------

// A question comes before what cannot be taken back, and No is its safe answer: the box's
// default button is No, so Enter answers No, and Escape answers No as well. Only Yes sends.
// The keys go to the box's focused control, as the keyboard's would. (Wine's MessageBox ends a
// Yes/No box on Escape by itself, as Cancel; Windows' ignores Escape there, which is why the
// window turns it into No.)
TEST(Win32Window, QuestionsAnswerNoToEnterAndEscape) {
  struct Answer {
    const char* name;
    UINT key;  // 0: a click on Yes
    bool sends;
  };
  const Answer answers[] = {
      {"Enter", VK_RETURN, false}, {"Escape", VK_ESCAPE, false}, {"Yes", 0, true}};
  struct Question {
    const char* text;
    CommandId command;
    uint8_t code;
    std::vector<uint32_t> reached;  // the sensors that Yes sends it to
    const char* warning_after_no;   // the box that follows No, or none
  };
  // Identify with "Allow BC" and an empty list: a broadcast to the channel's sensors (the one in
  // its bootloader hears it but does not count it). Reset Default Settings on the strongest.
  // clang-format off
  const Question questions[] = {
      {"Really send Broadcast ?",              CommandId::kIdentify,      3, {kWeak, kStrong},
       "Please scan devices first"},
      {"Really reset everything to default ?", CommandId::kResetDefaults, 4, {kStrong}, nullptr},
  };
  // clang-format on
  StartOptions expert;
  expert.expert = true;
  for (const Question& q : questions) {
    SCOPED_TRACE(q.text);
    WindowDriver w(kThreeSensors, expert);
    if (q.command == CommandId::kIdentify) {
      CheckDlgButton(w.window(), win32::kAllowBroadcastId, BST_CHECKED);
    } else {
      w.command(CommandId::kScan);
      w.select_lines({0});
    }
    for (const Answer& a : answers) {
      SCOPED_TRACE(a.name);
      std::map<uint32_t, unsigned> done_before;
      for (uint32_t s : {kWeak, kStrong, kBootloader})
        done_before[s] = sensor(w, s).commands_done(q.code);
      const unsigned before = w.post(q.command);
      HWND box = w.wait_dialog("Are you sure ?");
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(w.box_text(box), q.text);
      EXPECT_EQ(w.box_icon(box), LoadIconW(nullptr, IDI_QUESTION));
      EXPECT_EQ(GetWindowLongW(GetDlgItem(box, IDNO), GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON)
          << "No is the default button";
      if (a.key)
        w.press_key(box, a.key);
      else
        w.press(box, IDYES);
      if (!a.sends && q.warning_after_no) {
        HWND warning = w.wait_dialog("Warning");
        EXPECT_EQ(w.box_text(warning), q.warning_after_no);
        w.press(warning, IDOK);
      }
      w.wait_done(before);
      for (uint32_t s : {kWeak, kStrong, kBootloader}) {
        const bool reached = a.sends && std::count(q.reached.begin(), q.reached.end(), s) > 0;
        EXPECT_EQ(sensor(w, s).commands_done(q.code), done_before[s] + (reached ? 1 : 0))
            << std::hex << s;
      }
    }
  }
}

// ---- number dialogs ----------------------------------------------------------------------------

// Set Configurator Pin Code (113): the field takes digits only, seven at most; Set parses it,
// Enter does nothing, and the PIN part follows the configurator's PIN.
TEST(Win32Window, NumberDialogTakesDigitsAndSetParsesThem) {
  struct Case {
    const char* typed;
    const char* shown;
    int32_t pin;  // the configurator's PIN afterwards
    const char* pin_part;
    const char* activity;  // none: not looked at
  };
  // clang-format off
  const Case cases[] = {
      {"1234",      "1234",    1234,    "Pin",    "PIN set."},
      {"12a3",      "123",     123,     "Pin",    "PIN set."},
      {"123456789", "1234567", 1234567, "Pin",    "PIN set."},
      {"",          "",        1234567, "Pin",    ""},          // nothing entered: nothing done
      {"-5",        "5",       5,       "Pin",    "PIN set."},
      {"0",         "0",       0,       "No Pin", "PIN set."},
  };
  // clang-format on
  WindowDriver w(kThreeSensors);
  bool layout_checked = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const unsigned before = w.post(CommandId::kSetConfiguratorPin);
    HWND dialog = w.wait_dialog("Set Configurator Pin Code");
    if (!layout_checked) {
      expect_layout(dialog, win32::number_dialog_layout(number_dialog(NumberDialogId::kConfiguratorPin)));
      EXPECT_EQ(w.item_text(dialog, 1022), "Set");
      EXPECT_EQ(w.item_text(dialog, 7002), "Save permanently");
      EXPECT_EQ(IsDlgButtonChecked(dialog, 7002), BST_UNCHECKED);
      layout_checked = true;
    }
    HWND edit = GetDlgItem(dialog, 7001);
    w.type(edit, c.typed);
    EXPECT_EQ(w.text(edit), c.shown);
    // Enter is no Set: the dialog stays.
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    EXPECT_TRUE(IsWindow(dialog));
    w.press(dialog, 1022);
    w.wait_done(before);
    EXPECT_EQ(w.sim.session.stick.ConfiguratorPin, c.pin);
    EXPECT_EQ(w.status(kPinPart), c.pin_part);
    EXPECT_EQ(w.status(kActivityPart), c.activity);
  }
}

TEST(Win32Window, ChannelDialogOpensWithTheChannelAndCancelChangesNothing) {
  WindowDriver w(kThreeSensors);
  const unsigned before = w.post(CommandId::kSetConfiguratorChannel);
  HWND dialog = w.wait_dialog("Set Configurator RF Channel");
  expect_layout(dialog,
                win32::number_dialog_layout(number_dialog(NumberDialogId::kConfiguratorChannel)));
  EXPECT_EQ(w.item_text(dialog, 5001), "0");
  w.set_item_text(dialog, 5001, "12");
  w.press(dialog, IDCANCEL);
  w.wait_done(before);
  EXPECT_EQ(w.sim.session.stick.ConfiguratorChannel, 0);
  EXPECT_EQ(w.status(kChannelPart), "RF 0");
}

// The sensor's own PIN (114) and channel (112): the number reaches the sensor; a channel outside
// 0..39 ends the command without a word and sends nothing.
TEST(Win32Window, SensorPinAndChannelDialogsSetTheSensor) {
  struct Case {
    CommandId command;
    const char* title;
    NumberDialogId dialog;
    const char* typed;
    uint32_t address;  // the sensor on the line selected
    uint32_t pin;      // the sensor's afterwards
    uint8_t channel;   // the sensor's afterwards
    const char* activity;
  };
  // clang-format off
  const Case cases[] = {
      {CommandId::kSetPinCode,   "Set Pin Code",   NumberDialogId::kSensorPin,     "4321", kStrong, 4321, 0, "Done"},
      {CommandId::kSetRfChannel, "Set RF Channel", NumberDialogId::kSensorChannel, "45",   kWeak,   0,    0, ""},
      {CommandId::kSetRfChannel, "Set RF Channel", NumberDialogId::kSensorChannel, "7",    kWeak,   0,    7, "Done"},
  };
  // clang-format on
  WindowDriver w(kThreeSensors);
  w.command(CommandId::kScan);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.title) + " " + c.typed);
    w.select_lines({c.address == kStrong ? 0 : 2});
    const unsigned before = w.post(c.command);
    HWND dialog = w.wait_dialog(c.title);
    expect_layout(dialog, win32::number_dialog_layout(number_dialog(c.dialog)));
    EXPECT_EQ(IsDlgButtonChecked(dialog, win32::number_box_id(c.dialog)), BST_UNCHECKED);
    w.type(GetDlgItem(dialog, win32::number_edit_id(c.dialog)), c.typed);
    w.press(dialog, win32::kNumberConfirmId);
    w.wait_done(before);
    EXPECT_EQ(sensor(w, c.address).pin(), c.pin);
    EXPECT_EQ(sensor(w, c.address).channel(), c.channel);
    EXPECT_EQ(w.status(kActivityPart), c.activity);
  }
}

// Show Advanced (115): only the access code unlocks the Advanced menu.
TEST(Win32Window, ShowAdvancedUnlocksTheMenuWithTheAccessCodeOnly) {
  struct Case {
    const char* code;
    bool unlocked;
  };
  const Case cases[] = {{"518366", false}, {"", false}, {"518367", true}};
  WindowDriver w(kThreeSensors);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const unsigned before = w.post(CommandId::kShowAdvanced);
    HWND dialog = w.wait_dialog("Show Advanced");
    expect_layout(dialog, win32::number_dialog_layout(number_dialog(NumberDialogId::kAdvancedCode)));
    EXPECT_EQ(w.item_text(dialog, 1022), "Ok");
    w.type(GetDlgItem(dialog, 8001), c.code);
    EXPECT_EQ(w.item_text(dialog, 8001), c.code);
    w.press(dialog, 1022);
    w.wait_done(before);
    EXPECT_EQ(w.advanced_popup_grey(), !c.unlocked);
    EXPECT_EQ(w.menu_grey(CommandId::kShowAdvanced), c.unlocked);
    EXPECT_EQ(w.find_dialog(), nullptr) << "no box";
  }
}

// ---- settings dialogs --------------------------------------------------------------------------

TEST(Win32Window, BasicSettingsReadEditSaveReachesTheSensor) {
  WindowDriver w(kThreeSensors);
  w.command(CommandId::kScan);
  w.select_lines({2});
  const unsigned before = w.post(CommandId::kBasicSettingsButton);
  HWND dialog = w.wait_dialog("Basic Settings");
  expect_layout(dialog, win32::settings_layout(kBasicSettingsDialog));
  EXPECT_EQ(w.status(kActivityPart), "Read Ok");
  // What the sensor holds: left code 10 (80 %), right 8 (100 %), defaults 11 and 9.
  EXPECT_EQ(w.item_text(dialog, 2004), "80");
  EXPECT_EQ(w.item_text(dialog, 2003), "100");
  EXPECT_EQ(w.item_text(dialog, 2014), "70");
  EXPECT_EQ(w.item_text(dialog, 2013), "90");
  EXPECT_EQ(IsDlgButtonChecked(dialog, 2001), BST_CHECKED);
  // The road drawing shows in the one picture control.
  HBITMAP road = nullptr;
  for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
    if ((GetWindowLongW(c, GWL_STYLE) & SS_TYPEMASK) == SS_BITMAP)
      road = reinterpret_cast<HBITMAP>(SendMessageW(c, STM_GETIMAGE, IMAGE_BITMAP, 0));
  BITMAP picture{};
  ASSERT_NE(road, nullptr);
  GetObjectW(road, sizeof picture, &picture);
  EXPECT_EQ(picture.bmWidth, 260);
  EXPECT_EQ(picture.bmHeight, 70);
  // The edit boxes take digits only.
  w.set_item_text(dialog, 2004, "");
  w.type(GetDlgItem(dialog, 2004), "4x5");
  EXPECT_EQ(w.item_text(dialog, 2004), "45");
  CheckDlgButton(dialog, 2001, BST_UNCHECKED);
  w.press(dialog, 1022);
  HWND box = w.wait_dialog("Info");
  EXPECT_EQ(w.box_text(box), "Saved ok.");
  EXPECT_EQ(w.box_icon(box), LoadIconW(nullptr, IDI_INFORMATION));
  EXPECT_EQ(GetWindow(box, GW_OWNER), dialog) << "the box is the dialog's";
  w.press(box, IDOK);
  // The box shows the value rounded down to a multiple of ten.
  EXPECT_TRUE(w.wait_for([&] { return w.item_text(dialog, 2004) == "40"; }))
      << w.item_text(dialog, 2004);
  EXPECT_EQ(w.status(kActivityPart), "Saved Ok");
  // Enter sends nothing and the dialog stays; Escape cancels.
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  w.wait_done(before);
  const sim::SensorValues& v = sensor(w, kWeak).settings();
  EXPECT_EQ(v.left_sensitivity, 14);
  EXPECT_EQ(v.right_sensitivity, 8);
  EXPECT_FALSE(v.right_enable);
  EXPECT_TRUE(v.left_enable);
  EXPECT_EQ(w.status(kActivityPart), "");
}

// Save shows the numbers it takes, rounded or clamped, before it writes them: the box that
// reports the write stands under the values written, not under what was typed.
TEST(Win32Window, SettingsShowTheSavedValuesWhileSavedOkIsOpen) {
  struct Edit {
    int id;
    const char* typed;
    const char* shown;
  };
  struct Case {
    const char* caption;
    CommandId command;
    int line;
    std::vector<Edit> edits;
  };
  // Sensitivities outside 10..119 % are 100 %, others are rounded down to a multiple of ten;
  // the speed level is clamped to 0..110.
  const Case cases[] = {
      {"Basic Settings", CommandId::kBasicSettings, 2, {{2004, "150", "100"}, {2003, "45", "40"}}},
      {"Advanced Settings", CommandId::kAdvancedSettings, 0, {{3011, "200", "110"}}},
  };
  StartOptions expert;
  expert.expert = true;
  WindowDriver w(kThreeSensors, expert);
  w.command(CommandId::kScan);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    w.select_lines({c.line});
    const unsigned before = w.post(c.command);
    HWND dialog = w.wait_dialog(c.caption);
    ASSERT_NE(dialog, nullptr);
    for (const Edit& e : c.edits) {
      w.set_item_text(dialog, e.id, "");
      w.type(GetDlgItem(dialog, e.id), e.typed);
      EXPECT_EQ(w.item_text(dialog, e.id), e.typed);
    }
    w.press(dialog, 1022);
    HWND box = w.wait_dialog("Info");
    EXPECT_EQ(w.box_text(box), "Saved ok.");
    for (const Edit& e : c.edits)
      EXPECT_EQ(w.item_text(dialog, e.id), e.shown) << "control " << e.id << " under the box";
    w.press(box, IDOK);
    EXPECT_TRUE(w.wait_for([&] { return !IsWindow(box); }));
    w.press(dialog, IDCANCEL);
    w.wait_done(before);
  }
}

TEST(Win32Window, BasicSettingsRefusesASensorInItsBootloader) {
  WindowDriver w(kThreeSensors);
  w.command(CommandId::kScan);
  w.select_lines({1});
  const unsigned before = w.post(CommandId::kBasicSettings);
  HWND box = w.wait_dialog("Warning");
  EXPECT_EQ(w.box_text(box), "Device in Bootloader");
  w.press(box, IDOK);
  w.wait_done(before);
}

TEST(Win32Window, AdvancedSettingsFilterThePeakLimitAndSaveClamped) {
  StartOptions expert;
  expert.expert = true;
  WindowDriver w(kThreeSensors, expert);
  w.command(CommandId::kScan);
  w.select_lines({0});
  const unsigned before = w.post(CommandId::kAdvancedSettings);
  HWND dialog = w.wait_dialog("Advanced Settings");
  expect_layout(dialog, win32::settings_layout(kAdvancedSettingsDialog));
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, 3004))) << "a default's box is greyed";
  // The digit filter: digits, '-' and '.' pass, letters do not.
  HWND peak = GetDlgItem(dialog, 3009);
  w.set_item_text(dialog, 3009, "");
  w.type(peak, "-1a0.0x");
  EXPECT_EQ(w.text(peak), "-10.0");
  // A speed above the range is clamped on Save.
  w.set_item_text(dialog, 3011, "200");
  SendMessageW(GetDlgItem(dialog, 3017), CB_SETCURSEL, 1, 0);
  w.press(dialog, 1022);
  HWND box = w.wait_dialog("Info");
  EXPECT_EQ(w.box_text(box), "Saved ok.");
  w.press(box, IDOK);
  EXPECT_TRUE(w.wait_for([&] { return w.item_text(dialog, 3011) == "110"; }))
      << w.item_text(dialog, 3011);
  EXPECT_EQ(w.text(peak), "-30");
  w.press(dialog, IDCANCEL);
  w.wait_done(before);
  const sim::SensorValues& v = sensor(w, kStrong).settings();
  EXPECT_EQ(v.peak_limit, -30);
  EXPECT_EQ(v.speed_level, 110);
  EXPECT_EQ(v.mode & 0x0F, 1);
}

// The entries of a drop-down list, in order.
std::vector<std::string> list_entries(HWND list) {
  std::vector<std::string> out;
  const auto count = SendMessageW(list, CB_GETCOUNT, 0, 0);
  for (WPARAM i = 0; static_cast<LRESULT>(i) < count; ++i) {
    std::wstring entry(static_cast<size_t>(SendMessageW(list, CB_GETLBTEXTLEN, i, 0)), L'\0');
    SendMessageW(list, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(entry.data()));
    out.push_back(utf8_of(entry));
  }
  return out;
}

// Every list of the Advanced Settings dialog shows its own row's choices, in order.
TEST(Win32Window, AdvancedSettingsListsShowTheirRowsChoices) {
  StartOptions expert;
  expert.expert = true;
  WindowDriver w(kThreeSensors, expert);
  w.command(CommandId::kScan);
  w.select_lines({0});
  const unsigned before = w.post(CommandId::kAdvancedSettings);
  HWND dialog = w.wait_dialog("Advanced Settings");
  size_t lists = 0;
  for (const DialogControl& control : kAdvancedSettingsDialog.controls) {
    if (control.kind != ControlKind::kDropDownList) continue;
    SCOPED_TRACE(control.id);
    ++lists;
    const SettingsRow* row = settings_row_of_control(control.id);
    ASSERT_NE(row, nullptr);
    const std::vector<std::string> want(row->choices.begin(), row->choices.end());
    EXPECT_FALSE(want.empty());
    EXPECT_EQ(list_entries(GetDlgItem(dialog, control.id)), want);
  }
  EXPECT_GT(lists, 0u) << "the dialog has no list";
  w.press(dialog, IDCANCEL);
  w.wait_done(before);
}

// ---- long operations ---------------------------------------------------------------------------

TEST(Win32Window, FlashFirmwareDisablesTheWindowAndShowsProgress) {
  const std::string folder = temp_folder("flash");
  StartOptions options;
  options.program_path = folder + "cfg.exe";
  const std::vector<uint8_t> image = sim::training_image(8);
  std::ofstream(folder + "APP_QOR_VEMO.vfw", std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));

  WindowDriver w(kThreeSensors, options);
  EXPECT_EQ(w.model().firmware_file_path(), folder + "APP_QOR_VEMO.vfw");
  w.command(CommandId::kScan);
  w.select_lines({2});
  w.take_observed();
  const unsigned before = w.post(CommandId::kFlashFirmware);
  HWND box = w.wait_dialog("Info");
  EXPECT_EQ(w.box_text(box), "Firmware update completed");
  w.press(box, IDOK);
  w.wait_done(before);
  EXPECT_EQ(sensor(w, kWeak).flash_read(0, image.size()), image);
  // The confirming scan after the restart lists what the sensor runs now.
  const Lines lines = w.list_lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("[0a000001] 3.4.0_320") != std::string::npos;
  })) << lines.size();
  EXPECT_TRUE(IsWindowEnabled(w.window()));
  EXPECT_TRUE(IsWindowEnabled(w.item(1003)));

  // Disabled first, progress in the detail part meanwhile, enabled again at the end.
  const auto seen = w.take_observed();
  std::vector<std::string> progress;
  int disabled_at = -1, enabled_at = -1;
  for (size_t i = 0; i < seen.size(); ++i) {
    if (seen[i].kind == Observed::kEnabled && seen[i].part == 0 && disabled_at < 0)
      disabled_at = static_cast<int>(i);
    if (seen[i].kind == Observed::kEnabled && seen[i].part == 1) enabled_at = static_cast<int>(i);
    if (seen[i].kind == Observed::kStatus && seen[i].part == kDetailPart && disabled_at >= 0 &&
        enabled_at < 0)
      progress.push_back(seen[i].text);
  }
  ASSERT_GE(disabled_at, 0);
  EXPECT_GT(enabled_at, disabled_at);
  std::string all;
  for (const auto& p : progress) all += p + " | ";
  EXPECT_GE(progress.size(), 8u) << all;
  EXPECT_NE(all.find("Erase Flash"), std::string::npos) << all;
}

TEST(Win32Window, LoggingRecordsUntilEnd) {
  const std::string folder = temp_folder("log");
  StartOptions options;
  options.program_path = folder + "cfg.exe";
  WindowDriver w(kThreeSensors, options);
  const std::string log = folder + "qorlog_20240307.txt";
  EXPECT_EQ(w.model().log_file_path(), log);
  w.command(CommandId::kScan);
  w.select_lines({2});
  const unsigned before = w.post(CommandId::kStartLogging);
  HWND dialog = w.wait_dialog("Logging");
  expect_layout(dialog, win32::logging_layout());
  EXPECT_EQ(w.item_text(dialog, win32::kLinesId), "0");
  EXPECT_EQ(w.status(kActivityPart), "Now logging");
  // Two seconds of the sensor's output; the 10 ms timer drains it and shows the count.
  w.on_ui([&] { w.sim.rig.clock.advance_us(2'000'000); });
  EXPECT_TRUE(w.wait_for([&] { return w.item_text(dialog, win32::kLinesId) != "0"; }));
  const int shown = std::stoi(w.item_text(dialog, win32::kLinesId));
  EXPECT_GE(shown, 35);
  // Escape and Enter do not end logging; End does.
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  EXPECT_TRUE(IsWindow(dialog));
  w.press(dialog, win32::kEndLoggingId);
  HWND box = w.wait_dialog("Info");
  EXPECT_EQ(w.box_text(box), "Logging finished");
  w.press(box, IDOK);
  w.wait_done(before);
  std::ifstream in(log, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.rfind("Logging started ", 0), 0u) << text.substr(0, 200);
  EXPECT_NE(text.find("\nLogging ended "), std::string::npos);
  EXPECT_GE(std::count(text.begin(), text.end(), '\n'), shown + 2);
  EXPECT_FALSE(sensor(w, kWeak).logging());
}

// ---- About and the file dialogs ----------------------------------------------------------------

TEST(Win32Window, AboutShowsTheProductAndVersion) {
  WindowDriver w(kThreeSensors);
  const unsigned before = w.post(CommandId::kAbout);
  HWND about = w.wait_dialog("About");
  expect_layout(about, win32::about_layout());
  std::string texts;
  for (HWND c = GetWindow(about, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
    texts += w.text(c) + "|";
  EXPECT_EQ(texts, "About this program...|qor.vemo Configurator\n\nV1.4, 2023|OK|");
  w.press(about, IDOK);
  w.wait_done(before);
}

// ---- the record --------------------------------------------------------------------------------

// The lines of a dialog's list box.
Lines list_box_lines(HWND list) {
  Lines lines;
  const LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    std::wstring text(static_cast<size_t>(SendMessageW(list, LB_GETTEXTLEN, i, 0)) + 1, L'\0');
    SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text.data()));
    text.resize(text.size() - 1);
    lines.push_back(utf8_of(text));
  }
  return lines;
}

TEST(Win32Window, HistoryListsTheRecordNewestLastAndSiteNameTitlesTheWindow) {
  // The stored site name is the prefix's: none at the start, none left behind.
  ASSERT_EQ(cfg_write_value(kCfgKeyPath, kCfgSiteName, ""), 0);
  testing::FixedRecord record;
  for (int i = 0; i < 30; ++i)
    record.rows.push_back({"2026-12-16T01:49:" + std::to_string(10 + i) + "Z", "-", "seen",
                           "RSSI " + std::to_string(i)});
  record.rows.push_back({"2026-12-16T01:50:00Z", "north-yard", "settings-read", "basic part read"});
  StartOptions options;
  options.record = &record;
  WindowDriver w(kThreeSensors, options);
  EXPECT_FALSE(w.popup_grey(CommandPlace::kRecordMenu));
  EXPECT_TRUE(w.menu_grey(CommandId::kHistory));
  w.command(CommandId::kScan);
  EXPECT_EQ(record.counter.scans, 1);
  EXPECT_FALSE(w.menu_grey(CommandId::kHistory));
  w.select_lines({0});

  unsigned before = w.post(CommandId::kHistory);
  HWND table = w.wait_dialog("History of kervan Sensor [0a000002]");
  TableDialog form{"History of kervan Sensor [0a000002]", {"Time", "Site", "Kind", "What"}, {}};
  expect_layout(table, win32::table_layout(form));
  std::string headers;
  for (HWND c = GetWindow(table, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
    if (GetDlgCtrlID(c) != win32::kTableListId && GetDlgCtrlID(c) != IDOK)
      headers += w.text(c) + "|";
  EXPECT_EQ(headers, "Time|Site|Kind|What|");
  HWND list = GetDlgItem(table, win32::kTableListId);
  const Lines lines = list_box_lines(list);
  ASSERT_EQ(lines.size(), 31u);
  EXPECT_EQ(lines[0], "2026-12-16T01:49:10Z\t-\tseen\tRSSI 0");
  EXPECT_EQ(lines[30], "2026-12-16T01:50:00Z\tnorth-yard\tsettings-read\tbasic part read");
  // The newest, the last line, is in view.
  RECT client{}, last{};
  GetClientRect(list, &client);
  SendMessageW(list, LB_GETITEMRECT, 30, reinterpret_cast<LPARAM>(&last));
  EXPECT_GE(last.top, 0);
  EXPECT_LE(last.bottom, client.bottom);
  w.press(table, IDOK);
  w.wait_done(before);
  EXPECT_EQ(record.asked, std::vector<uint32_t>{kStrong});

  before = w.post(CommandId::kSiteName);
  HWND site = w.wait_dialog("Site Name");
  expect_layout(site, win32::text_layout({"Site Name", "", ""}));
  EXPECT_EQ(w.item_text(site, win32::kTextEditId), "");
  w.set_item_text(site, win32::kTextEditId, "north-yard");
  w.press(site, IDOK);
  w.wait_done(before);
  wchar_t title[80] = {};
  GetWindowTextW(w.window(), title, 80);
  EXPECT_EQ(utf8_of(title), "qor.vemo Configurator - north-yard");
  EXPECT_EQ(record.site, "north-yard");
  EXPECT_EQ(cfg_read_value(kCfgKeyPath, kCfgSiteName), "north-yard");
  EXPECT_EQ(cfg_write_value(kCfgKeyPath, kCfgSiteName, ""), 0);
}

TEST(Win32Window, CancelledFileDialogsLeaveThePathsAlone) {
  WindowDriver w(kThreeSensors);
  const std::string firmware = w.model().firmware_file_path();
  const std::string log = w.model().log_file_path();
  EXPECT_EQ(firmware, "C:\\tools\\APP_QOR_VEMO.vfw");
  EXPECT_EQ(log, "C:\\tools\\qorlog_20240307.txt");
  for (CommandId id : {CommandId::kSelectFirmwareFile, CommandId::kSelectLogFile}) {
    SCOPED_TRACE(static_cast<int>(id));
    const unsigned before = w.post(id);
    HWND dialog = nullptr;
    ASSERT_TRUE(w.wait_for([&] { return (dialog = w.find_dialog()) != nullptr; }));
    EXPECT_EQ(GetWindow(dialog, GW_OWNER), w.window());
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    w.wait_done(before);
  }
  EXPECT_EQ(w.model().firmware_file_path(), firmware);
  EXPECT_EQ(w.model().log_file_path(), log);
}

}  // namespace
}  // namespace qv::test
