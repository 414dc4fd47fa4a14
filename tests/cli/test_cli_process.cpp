// `qorvemo` as its own process, started the way a script may start it: without a stdout
// (`qorvemo scan --json >&-`) or with one that takes nothing (`> /dev/full`), against qorvemo-sim
// on a pseudo-terminal. In-process tests cannot show what happens to the descriptor numbers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "support/sim_process.h"

using namespace qv::test;

namespace {

constexpr const char* kScenario = R"({
  "seed": 7,
  "stick": {"fresh": false},
  "sensors": [{"address": "0x0A000001", "rssi": 50}]
})";

// qorvemo with `stdout` as its descriptor 1 ("" for none at all); its exit status and stderr.
ProgramRun run_with_stdout(std::vector<std::string> args, const std::string& stdout_path,
                           const TempDir& dir) {
  const std::string err = dir.file("err.txt");
  const std::string config = "XDG_CONFIG_HOME=" + dir.file("config");
  const std::string data = "XDG_DATA_HOME=" + dir.file("data");  // the ledger
  std::vector<char*> env = {const_cast<char*>(config.c_str()), const_cast<char*>(data.c_str()),
                            nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdout_path.empty()) {
    posix_spawn_file_actions_addclose(&actions, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, stdout_path.c_str(), O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  args.insert(args.begin(), QV_CLI_EXE);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ProgramRun r;
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data()) == 0)
    r.status = wait_exit_status(pid);
  posix_spawn_file_actions_destroy(&actions);
  r.err = file_text(err);
  return r;
}

class CliProcess : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(wait_for_link(sim.link(), 5000ms).empty()); }
  TempDir dir;
  SimProcess sim{dir, kScenario};
};

// Without the claim of the closed descriptor the stick's port would open as descriptor 1 and
// the scan's result would be written to the stick, "successfully".
TEST_F(CliProcess, AResultWithoutAStdoutToGoToIsAFailure) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string stdout_path;
    int error;
  };
  const Case cases[] = {
      {"scan, stdout closed", {"--port", sim.link(), "scan", "--json"}, "", EBADF},
      {"info, stdout closed", {"--port", sim.link(), "info"}, "", EBADF},
      {"scan, a full disk", {"--port", sim.link(), "scan", "--json"}, "/dev/full", ENOSPC},
      {"help, stdout closed", {"--help"}, "", EBADF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ProgramRun r = run_with_stdout(c.args, c.stdout_path, dir);
    EXPECT_EQ(r.status, 74) << r.err;
    EXPECT_NE(
        r.err.find("qorvemo: cannot write the result: " + std::string(std::strerror(c.error))),
        std::string::npos)
        << r.err;
  }
}

}  // namespace
