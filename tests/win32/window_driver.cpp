/*
 * Runs the real window on its own thread and drives it from the test's thread through Win32
 * messages. The constructor starts the thread and blocks until the window is visible; the
 * destructor closes whatever is open and joins. Sent messages make the caller wait for the result,
 * while posted ones return at once and are followed by polling. A hook on the window's thread
 * records status bar and enable messages under a mutex and also runs functions handed over by the
 * test. That hook finds its driver through one global pointer, so only one driver can exist at a
 * time.
 */
#include "win32/window_driver.h"

#include <commctrl.h>

#include <filesystem>

#include "platform/utf16.h"
#include "sim/scenario.h"
#include "win32/dialog_template.h"

namespace qv::test {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPatience = std::chrono::seconds(10);

// The one driver whose window's thread the hook watches.
WindowDriver* g_driver = nullptr;
// The message that runs a function on the window's thread; its lParam is the function.
const UINT kRunOnUi = RegisterWindowMessageW(L"qv.test.run-on-ui");

// A bad scenario records a test failure and gives a default one, because the constructor's
// initialiser list needs a value either way.
sim::Scenario parse(const std::string& json) {
  std::string error;
  auto s = sim::parse_scenario_text(json, &error);
  EXPECT_TRUE(s) << error;
  return s ? *s : sim::Scenario{};
}

template <typename Done>
bool wait_until(Done done, Clock::duration patience = kPatience) {
  const auto end = Clock::now() + patience;
  // The condition is tested before the first sleep, so one that already holds costs no delay. The
  // deadline counts real time, not the simulator's virtual time.
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Carries the question in and the answer out through the single LPARAM that EnumThreadWindows
// passes to its callback.
struct Search {
  HWND main;
  std::wstring caption;
  bool any_caption;
  HWND found = nullptr;
};

// Returning TRUE continues the enumeration and FALSE stops it, so the first match wins. The main
// window is excluded by handle.
BOOL CALLBACK match_dialog(HWND w, LPARAM param) {
  auto* s = reinterpret_cast<Search*>(param);
  if (w == s->main || !IsWindowVisible(w)) return TRUE;
  wchar_t cls[32] = {};
  GetClassNameW(w, cls, 32);
  if (std::wstring(cls) != L"#32770") return TRUE;
  wchar_t title[256] = {};
  GetWindowTextW(w, title, 256);
  if (!s->any_caption && s->caption != title) return TRUE;
  s->found = w;
  return FALSE;
}

}  // namespace

std::string scenario_with(const std::string& sensors_json) {
  return R"({"seed": 3, "stick": {"fresh": false, "serial": "0x00C0FFEE", "firmware": "2.0.7"},
            "sensors": )" +
         sensors_json + "}";
}

std::string temp_folder(const std::string& name) {
  wchar_t base[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, base);
  const std::filesystem::path folder = std::filesystem::path(base) / ("qv-win32-" + name);
  // Files left by an earlier run would otherwise leak into this one; asking for the same name
  // twice empties the first caller's folder.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder.string() + "\\";
}

WindowDriver::WindowDriver(const std::string& scenario_json, const StartOptions& options)
    : sim(parse(scenario_json)), record_(options.record) {
  // What the stick's bring-up would have learnt.
  sim.session.stick.link_context.stick_serial = 0x00C0FFEE;
  // One byte for each part of the version: 0x02, 0x00, 0x07 is 2.0.7, matching the text in
  // scenario_with.
  sim.session.stick.link_context.stick_firmware = 0x020007;
  StartupResult startup;
  startup.ok = true;
  startup.StickPortName = options.port;
  startup.PortAutoDetected = options.auto_detected;
  startup.expert = options.expert;
  WindowEnvironment env;
  env.program_path = options.program_path;
  // tm_year counts from 1900 and tm_mon from 0, so month 2 is March. A fixed day keeps results
  // independent of when the test runs.
  env.today.tm_year = 124;
  env.today.tm_mon = 2;
  env.today.tm_mday = 7;
  // Must be set before the thread starts, since the hook on that thread reads it.
  g_driver = this;
  thread_ = std::thread([this, startup = std::move(startup), env]() mutable {
    run(std::move(startup), env);
  });
  // The first window of a Wine session waits for Wine's desktop process to start.
  const bool opened =
      wait_until([this] { return window_.load() != nullptr || ended_.load(); },
                 std::chrono::seconds(40)) &&
      !ended_.load();
  EXPECT_TRUE(opened) << "the window did not open";
  if (!opened) std::terminate();
  // The dialog shows once its initialisation is done; before, no control reads as visible.
  EXPECT_TRUE(wait_until([this] { return IsWindowVisible(window_.load()) != FALSE; }));
  thread_id_ = GetWindowThreadProcessId(window_, nullptr);
  status_bar_ = item(win32::kStatusBarId);
}

void WindowDriver::run(StartupResult startup, WindowEnvironment env) {
  const ScopedUi installed(ui);
  // Installed before the window exists, so that messages sent while it is being built are recorded
  // too.
  hook_ = SetWindowsHookExW(WH_CALLWNDPROC, hook, nullptr, GetCurrentThreadId());
  model_ = std::make_unique<WindowModel>(ui, sim.session, record_);
  ui.on_window_open = [this](HWND w) { window_ = w; };
  const int result = ui.run_main_window(*model_, startup, env);
  if (result != 0)
    ADD_FAILURE() << "the window ended with " << result << ", error " << GetLastError();
  // Clearing the handle ends the destructor's loop. The ended_ flag lets the constructor stop
  // waiting early when the window never opened.
  window_ = nullptr;
  ended_ = true;
  UnhookWindowsHookEx(hook_);
}

WindowDriver::~WindowDriver() {
  // A test that failed may leave a box or dialog open: close them, innermost first, so that
  // the window can end.
  for (int i = 0; i < 500 && window_.load(); ++i) {
    if (HWND open = find_dialog()) {
      // Boxes differ in their buttons, so several ids are posted, the refusing answers before OK.
      for (int id : {IDCANCEL, IDNO, IDOK}) PostMessageW(open, WM_COMMAND, MAKEWPARAM(id, 0), 0);
    } else {
      PostMessageW(window_.load(), WM_CLOSE, 0, 0);
    }
    Sleep(10);
  }
  // The thread uses the model, the simulator and the recorded list, so it must end before the
  // members are destroyed and before g_driver is cleared.
  thread_.join();
  g_driver = nullptr;
}

// A WH_CALLWNDPROC hook sees a message before its window procedure does, and sees only sent
// messages, not posted ones.
LRESULT CALLBACK WindowDriver::hook(int code, WPARAM wparam, LPARAM lparam) {
  const auto* m = reinterpret_cast<const CWPSTRUCT*>(lparam);
  WindowDriver* d = g_driver;
  if (code == HC_ACTION && d) {
    if (d->on_sent) d->on_sent(*m);
    if (m->message == kRunOnUi) {
      (*reinterpret_cast<const std::function<void()>*>(m->lParam))();
    } else if (m->message == SB_SETTEXTW && GetDlgCtrlID(m->hwnd) == win32::kStatusBarId) {
      const std::lock_guard lock(d->observed_mutex_);
      // The low byte of wParam is the part and the bits above it are the drawing style: 0x0102
      // means part 2. The text is copied now because the sender's pointer need not outlive the
      // message.
      d->observed_.push_back({Observed::kStatus, static_cast<int>(LOBYTE(m->wParam)),
                              utf8_of(reinterpret_cast<const wchar_t*>(m->lParam))});
    } else if (m->message == WM_ENABLE && m->hwnd == d->window_.load()) {
      const std::lock_guard lock(d->observed_mutex_);
      d->observed_.push_back({Observed::kEnabled, m->wParam ? 1 : 0, {}});
    }
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

std::vector<Observed> WindowDriver::take_observed() {
  const std::lock_guard lock(observed_mutex_);
  return std::exchange(observed_, {});
}

// The send returns once the window has handled the command. One that opens a modal box would block
// here, with nobody left to answer the box; use post for those.
void WindowDriver::command(CommandId id) {
  const unsigned before = ui.commands_done();
  SendMessageW(window_, WM_COMMAND, MAKEWPARAM(static_cast<int>(id), 0), 0);
  EXPECT_GT(ui.commands_done(), before) << "command " << static_cast<int>(id) << " did not run";
}

unsigned WindowDriver::post(CommandId id) { return post_command_id(static_cast<int>(id)); }

unsigned WindowDriver::post_command_id(int id) {
  // Read before posting: a quick command could otherwise be counted already, and wait_done would
  // wait for one more. With 4 finished before, wait_done(4) is satisfied at 5.
  const unsigned before = ui.commands_done();
  PostMessageW(window_, WM_COMMAND, MAKEWPARAM(id, 0), 0);
  return before;
}

void WindowDriver::wait_done(unsigned before, unsigned commands) {
  EXPECT_TRUE(wait_until([&] { return ui.commands_done() >= before + commands; }))
      << "the command did not end; open: " << text(find_dialog());
}

bool WindowDriver::wait_for(const std::function<bool()>& done) const { return wait_until(done); }

void WindowDriver::on_ui(const std::function<void()>& f) {
  // The send blocks until the hook has run f, so passing its address is enough and f may refer to
  // the caller's locals.
  SendMessageW(window_, kRunOnUi, 0, reinterpret_cast<LPARAM>(&f));
}

HWND WindowDriver::find_dialog(const std::string& caption) const {
  Search s{window_.load(), utf16_of(caption), caption.empty()};
  EnumThreadWindows(thread_id_, match_dialog, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

HWND WindowDriver::wait_dialog(const std::string& caption) {
  HWND found = nullptr;
  const bool shown = wait_until([&] { return (found = find_dialog(caption)) != nullptr; });
  EXPECT_TRUE(shown) << "no \"" << caption << "\" showed; open: \"" << text(find_dialog())
                     << "\" " << box_text(find_dialog());
  return found;
}

std::string WindowDriver::box_text(HWND box) const {
  // A message box's text is its static control 0xFFFF.
  return box ? text(GetDlgItem(box, 0xFFFF)) : std::string();
}

HICON WindowDriver::box_icon(HWND box) const {
  // The box's icon is its static control stc1 (0x0440), hidden when the box has none.
  HWND icon = GetDlgItem(box, 0x0440);
  if (!icon || !IsWindowVisible(icon)) return nullptr;
  return reinterpret_cast<HICON>(SendMessageW(icon, STM_GETICON, 0, 0));
}

void WindowDriver::press(HWND dialog, int id) const {
  // Posted, so the test goes on even if the click opens another box. The message has the form a
  // real button's notification has.
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

std::string WindowDriver::text(HWND control) const {
  // Lets failure messages ask for the text of find_dialog() when nothing is open.
  if (!control) return {};
  wchar_t buffer[1024] = {};
  SendMessageW(control, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buffer));
  return utf8_of(buffer);
}

void WindowDriver::set_item_text(HWND dialog, int id, const std::string& text) const {
  const std::wstring w = utf16_of(text);
  SendMessageW(GetDlgItem(dialog, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(w.c_str()));
}

void WindowDriver::type(HWND control, const std::string& chars) const {
  // Without the cast, a byte above 0x7F could be sign-extended into a huge WPARAM.
  for (char c : chars) SendMessageW(control, WM_CHAR, static_cast<unsigned char>(c), 1);
}

void WindowDriver::press_key(HWND dialog, UINT key) const {
  // Keyboard focus belongs to a thread, so the test's thread has to ask for the focus of the
  // dialog's thread.
  GUITHREADINFO focus{};
  focus.cbSize = sizeof focus;
  HWND target = dialog;
  if (GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &focus) && focus.hwndFocus &&
      IsChild(dialog, focus.hwndFocus))
    target = focus.hwndFocus;
  // lParam: a repeat count of 1; the release also has the previous-state and transition bits.
  PostMessageW(target, WM_KEYDOWN, key, 1);
  PostMessageW(target, WM_KEYUP, key, static_cast<LPARAM>(0xC0000001u));
}

std::string WindowDriver::status(int part) const {
  wchar_t buffer[512] = {};
  SendMessageW(status_bar_, SB_GETTEXTW, static_cast<WPARAM>(part),
               reinterpret_cast<LPARAM>(buffer));
  return utf8_of(buffer);
}

std::vector<std::string> WindowDriver::list_lines() const {
  HWND list = item(win32::kSensorListId);
  std::vector<std::string> lines;
  const auto count = SendMessageW(list, LB_GETCOUNT, 0, 0);
  // A failed count is -1, which gives an empty result.
  for (LRESULT i = 0; i < count; ++i) {
    wchar_t buffer[512] = {};
    SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buffer));
    lines.push_back(utf8_of(buffer));
  }
  return lines;
}

void WindowDriver::select_lines(const std::vector<int>& lines) const {
  HWND list = item(win32::kSensorListId);
  // Index -1 addresses every line, so the old selection is cleared first and an empty vector
  // leaves nothing selected.
  SendMessageW(list, LB_SETSEL, FALSE, -1);
  for (int line : lines) SendMessageW(list, LB_SETSEL, TRUE, line);
}

bool WindowDriver::menu_grey(CommandId id) const {
  const UINT state = GetMenuState(GetMenu(window_), static_cast<UINT>(id), MF_BYCOMMAND);
  // A missing item reads as -1, whose bits are all set and would pass for grey below; this check
  // makes the test fail instead.
  EXPECT_NE(state, static_cast<UINT>(-1)) << "no menu item " << static_cast<int>(id);
  return (state & MF_GRAYED) != 0;
}

bool WindowDriver::advanced_popup_grey() const { return popup_grey(CommandPlace::kAdvancedMenu); }

bool WindowDriver::popup_grey(CommandPlace popup) const {
  // The enum's value serves as the zero-based position in the menu bar. For a popup the high byte
  // holds its item count, so a grey one with 5 items reads 0x0511, and the mask picks out the grey
  // bit.
  const UINT state = GetMenuState(GetMenu(window_), static_cast<UINT>(popup), MF_BYPOSITION);
  EXPECT_NE(state, static_cast<UINT>(-1)) << "no popup " << static_cast<int>(popup);
  return (state & MF_GRAYED) != 0;
}

}  // namespace qv::test
