// The window's environment on Windows: the program's path from the system, the user's profile
// folder as home. The program's folder is taken as it is (no writability test), as the window
// always did on Windows.
#include <windows.h>

#include <array>
#include <cstdlib>

#include "app/persisted_settings.h"
#include "app/window_model.h"
#include "platform/utf16.h"
#include "sensor/logging.h"

namespace qv {

WindowEnvironment system_window_environment() {
  WindowEnvironment env;
  env.settings_store_problem = cfg_store_problem(kCfgKeyPath);
  // Room for the longest path Windows gives a program without the long-path prefix; a path cut
  // short (the buffer filled) counts as unknown.
  std::array<wchar_t, MAX_PATH + 1> path{};
  const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (n > 0 && n < path.size()) env.program_path = utf8_of(std::wstring_view(path.data(), n));
  if (const wchar_t* home = _wgetenv(L"USERPROFILE")) env.home_folder = utf8_of(home);
  env.today = local_time_now();
  return env;
}

}  // namespace qv
