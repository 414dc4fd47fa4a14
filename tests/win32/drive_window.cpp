// drive_window.exe: drives a running qorvemo-configurator.exe from another process, as an
// accessibility tool or a test robot would: finds the window by its title, presses Scan,
// prints the list's lines, one a line, then chooses Exit.
//
//   drive_window.exe [SECONDS]   how long to wait for the window (default 20)
//
// Exit status 0 when the window was found and driven, 1 when it did not show.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/utf16.h"

int main(int argc, char** argv) {
  const DWORD patience_ms = 1000 * static_cast<DWORD>(argc > 1 ? std::atoi(argv[1]) : 20);
  HWND window = nullptr;
  const DWORD start = GetTickCount();
  DWORD waited = 0;
  for (; waited < patience_ms; waited = GetTickCount() - start) {
    window = FindWindowW(L"#32770", L"qor.vemo Configurator");
    if (window && IsWindowVisible(window)) break;
    window = nullptr;
    Sleep(10);
  }
  if (!window) {
    std::fprintf(stderr, "no window\n");
    return 1;
  }
  std::fprintf(stderr, "window found after %lu ms\n", static_cast<unsigned long>(waited));
  // Scan runs inside its command message; the sent message returns when it has ended.
  DWORD_PTR ignored = 0;
  SendMessageTimeoutW(window, WM_COMMAND, MAKEWPARAM(1003, BN_CLICKED), 0, SMTO_NORMAL, 60000,
                      &ignored);
  HWND list = GetDlgItem(window, 1002);
  const LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    wchar_t line[512] = {};
    SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(line));
    std::printf("%s\n", qv::utf8_of(line).c_str());
  }
  std::fflush(stdout);
  PostMessageW(window, WM_COMMAND, MAKEWPARAM(40001, 0), 0);
  return 0;
}
