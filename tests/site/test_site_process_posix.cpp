// `qorvemo site` as a process on Linux: a signal while it reads a long plan.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

#include "sensor/device_list.h"
#include "support/temp_folder.h"

namespace qv {
namespace {

// args[0] started with stdout to /dev/null and stderr to err_path.
pid_t spawn_with_stderr(std::vector<std::string> args, const std::string& err_path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

std::string file_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// `qorvemo site check` on a plan of two million rows takes SIGTERM while it reads the plan: it
// ends at once, saying so, before any stick is looked for.
TEST(SitePlanProcess, SigtermWhileAPlanIsReadEndsTheProgramSoon) {
  test::TempFolder folder;
  const std::string plan = folder.file("plan.csv");
  {
    std::ofstream out(plan);
    out << "address,channel\n";
    for (uint32_t i = 0; i < 2000000; ++i) out << hex_address(0x10000000u + i) << ",5\n";
  }
  const std::string err = folder.file("err.txt");
  const pid_t pid = spawn_with_stderr(
      {QV_CLI_EXE, "--port", folder.file("no-stick"), "--no-ledger", "site", "check", plan}, err);
  ASSERT_GT(pid, 0);
  // Once the program catches SIGTERM (its handlers are in place before the plan is read).
  const auto caught = [pid] {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("SigCgt:", 0) == 0)
        return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
    return 0ull;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!caught() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  kill(pid, SIGTERM);
  const auto signalled = std::chrono::steady_clock::now();
  int status = 0;
  waitpid(pid, &status, 0);
  const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself";
  EXPECT_EQ(WEXITSTATUS(status), 16);
  EXPECT_EQ(file_text(err), "qorvemo: site: " + plan +
                                      ": stopped while reading the plan (nothing was done)\n");
  EXPECT_LT(took.count(), 2.0);
}

}  // namespace
}  // namespace qv
