// window_steps.exe: one step of driving a running qorvemo-configurator.exe from another process,
// for scripts that look at the window between steps (tools/qv.sh windows-shots takes a picture
// after each). Across processes the window's menus cannot be read, but its commands can be sent
// by ID, the list's rows selected and the dialogs found by caption and their buttons pressed.
//
//   window_steps.exe wait-window SECONDS      the main window shown; prints the ms waited and
//                                             when it was seen (Unix time in ms)
//   window_steps.exe scan                     Scan, returns when it has ended; prints the lines
//   window_steps.exe lines                    prints the list's lines, one a line
//   window_steps.exe select ROW...            selects these rows of the list (0 the first)
//   window_steps.exe command ID               posts the command ID (src/app/command_ids.h)
//                                             once the window takes input (10 s at most)
//   window_steps.exe wait-dialog CAPTION SECONDS   a dialog so captioned shown
//   window_steps.exe item CAPTION ID          prints the text of the dialog's control ID
//   window_steps.exe press CAPTION ID         clicks the dialog's button ID and waits (10 s at
//                                             most) until the dialog has gone
//   window_steps.exe click CAPTION ID         clicks the dialog's button ID (the dialog stays)
//   window_steps.exe wait-text CAPTION ID TEXT SECONDS   the text of the dialog's control ID
//                                             holds TEXT
//   window_steps.exe file CAPTION PATH        types PATH into the file dialog so captioned and
//                                             presses Open; waits until the dialog has gone
//
// Exit status 0 when the step was done, 1 when its window or dialog did not show or stay, 2 on
// a usage error.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "platform/utf16.h"

namespace {

constexpr int kSensorListId = 1002;  // the main window's list of sensors
constexpr int kScanId = 1003;

// Waits up to `seconds` for found() to give a window; the window, or none.
HWND wait_for(const std::function<HWND()>& found, int seconds) {
  const DWORD start = GetTickCount();
  for (;;) {
    if (HWND w = found()) return w;
    if (GetTickCount() - start >= static_cast<DWORD>(seconds) * 1000) return nullptr;
    Sleep(20);
  }
}

HWND visible_dialog(const std::string& caption) {
  HWND w = FindWindowW(L"#32770", qv::utf16_of(caption).c_str());
  return w && IsWindowVisible(w) ? w : nullptr;
}

HWND main_window() { return visible_dialog("qor.vemo Configurator"); }

std::string text_of(HWND w) {
  wchar_t text[1024] = {};
  // WM_GETTEXT across processes: the system copies the text back.
  SendMessageTimeoutW(w, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_NORMAL, 5000,
                      nullptr);
  return qv::utf8_of(text);
}

void print_lines(HWND window) {
  HWND list = GetDlgItem(window, kSensorListId);
  const LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    wchar_t line[512] = {};
    SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(line));
    std::printf("%s\n", qv::utf8_of(line).c_str());
  }
  std::fflush(stdout);
}

// Windows' clock as Unix time in ms: Wine's is the Linux clock, so a script can compare it
// with `date +%s%3N`.
long long unix_ms_now() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const long long ticks = (static_cast<long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return (ticks - 116444736000000000LL) / 10000;
}

void click(HWND dialog, int id) {
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

bool gone_within_10s(HWND dialog) {
  const DWORD start = GetTickCount();
  while (IsWindow(dialog) && GetTickCount() - start < 10000) Sleep(20);
  return !IsWindow(dialog);
}

int fail(const char* what, const std::string& name) {
  std::fprintf(stderr, "window_steps: %s %s\n", what, name.c_str());
  return 1;
}

int run(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string step = argv[1];
  if (step == "wait-window" && argc == 3) {
    const DWORD start = GetTickCount();
    if (!wait_for(main_window, std::atoi(argv[2]))) return fail("no window", "");
    const long long seen = unix_ms_now();
    std::printf("%lu %lld\n", static_cast<unsigned long>(GetTickCount() - start), seen);
    return 0;
  }
  if (step == "wait-dialog" && argc == 4) {
    const std::string caption = argv[2];
    if (!wait_for([&] { return visible_dialog(caption); }, std::atoi(argv[3])))
      return fail("no dialog", caption);
    return 0;
  }
  if (step == "item" && argc == 4) {
    HWND dialog = visible_dialog(argv[2]);
    if (!dialog) return fail("no dialog", argv[2]);
    std::printf("%s\n", text_of(GetDlgItem(dialog, std::atoi(argv[3]))).c_str());
    return 0;
  }
  if (step == "press" && argc == 4) {
    const std::string caption = argv[2];
    HWND dialog = visible_dialog(caption);
    if (!dialog) return fail("no dialog", caption);
    click(dialog, std::atoi(argv[3]));
    return gone_within_10s(dialog) ? 0 : fail("the dialog stays", caption);
  }
  if (step == "click" && argc == 4) {
    HWND dialog = visible_dialog(argv[2]);
    if (!dialog) return fail("no dialog", argv[2]);
    click(dialog, std::atoi(argv[3]));
    return 0;
  }
  if (step == "wait-text" && argc == 6) {
    HWND dialog = visible_dialog(argv[2]);
    if (!dialog) return fail("no dialog", argv[2]);
    HWND control = GetDlgItem(dialog, std::atoi(argv[3]));
    const std::string want = argv[4];
    const auto holds = [&]() -> HWND {
      return text_of(control).find(want) != std::string::npos ? control : nullptr;
    };
    return wait_for(holds, std::atoi(argv[5])) ? 0 : fail("no such text in", argv[2]);
  }
  if (step == "file" && argc == 4) {
    HWND dialog = visible_dialog(argv[2]);
    if (!dialog) return fail("no dialog", argv[2]);
    // The file name box: the combo box cmb13 of the Explorer-style dialog, else the edit edt1.
    HWND name = GetDlgItem(dialog, 0x047C);
    if (!name) name = GetDlgItem(dialog, 0x0480);
    if (!name) return fail("no file name box in", argv[2]);
    SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(qv::utf16_of(argv[3]).c_str()));
    click(dialog, IDOK);
    return gone_within_10s(dialog) ? 0 : fail("the dialog stays", argv[2]);
  }
  HWND window = main_window();
  if (!window) return fail("no window", "");
  if (step == "scan" && argc == 2) {
    // Scan runs inside its command message; the sent message returns when it has ended.
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(window, WM_COMMAND, MAKEWPARAM(kScanId, BN_CLICKED),
                        reinterpret_cast<LPARAM>(GetDlgItem(window, kScanId)), SMTO_NORMAL, 60000,
                        &ignored);
    print_lines(window);
    return 0;
  }
  if (step == "lines" && argc == 2) {
    print_lines(window);
    return 0;
  }
  if (step == "select" && argc >= 3) {
    HWND list = GetDlgItem(window, kSensorListId);
    SendMessageW(list, LB_SETSEL, FALSE, -1);
    for (int i = 2; i < argc; ++i) SendMessageW(list, LB_SETSEL, TRUE, std::atoi(argv[i]));
    return 0;
  }
  if (step == "command" && argc == 3) {
    // A command that is still ending (a box of its own, a disabled window) takes the next one
    // into its own message loop: the next waits for it.
    const DWORD start = GetTickCount();
    while (!IsWindowEnabled(window) && GetTickCount() - start < 10000) Sleep(20);
    if (!IsWindowEnabled(window)) return fail("the window takes no input", "");
    // As a menu sends it: no control, notification 0.
    PostMessageW(window, WM_COMMAND, MAKEWPARAM(std::atoi(argv[2]), 0), 0);
    return 0;
  }
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int status = run(argc, argv);
  if (status == 2) std::fprintf(stderr, "window_steps: usage error (see window_steps.cpp)\n");
  return status;
}
