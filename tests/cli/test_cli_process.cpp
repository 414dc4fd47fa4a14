// `qorvemo` as its own process, started the way a script may start it: without a stdout
// (`qorvemo scan --json >&-`) or with one that takes nothing (`> /dev/full`), against qorvemo-sim
// on a pseudo-terminal. In-process tests cannot show what happens to the descriptor numbers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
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

// Under a file size limit smaller than the ledger's write-ahead log (`ulimit -f 16`, KiB) the
// ledger's write fails as on a full disk: told once, and the command ends as it would have
// (SIGXFSZ would end it at once, without its result).
TEST_F(CliProcess, AFileSizeLimitFailsTheLedgerWriteAndTheCommandGoesOn) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* result;  // on stdout
  };
  const std::string log = dir.file("log.txt");
  const Case cases[] = {
      {"scan", {"--port", sim.link(), "scan"}, "0a000001"},
      {"log", {"--port", sim.link(), "log", "0a000001", "--seconds", "1", "--file", log}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir.file("data"));
    const std::string out = dir.file("out.txt");
    std::ofstream(out).close();
    rlimit unlimited{};
    getrlimit(RLIMIT_FSIZE, &unlimited);
    rlimit small = unlimited;
    small.rlim_cur = 16 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const ProgramRun r = run_with_stdout(c.args, out, dir);  // the child keeps the limit
    setrlimit(RLIMIT_FSIZE, &unlimited);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(file_text(out).find(c.result), std::string::npos) << file_text(out);
    // Told once when it fails, and what it never took named at the end.
    const size_t told = r.err.find("the ledger could not record the");
    EXPECT_NE(told, std::string::npos) << r.err;
    EXPECT_EQ(told, r.err.rfind("the ledger could not record the")) << r.err;
    EXPECT_NE(r.err.find("events of this run; they are not in it:"), std::string::npos) << r.err;
  }
}

// `site run` on a terminal redraws its table in place; into a file it writes plain lines. The
// PIN comes from the environment variable the plan names and is never shown.
constexpr const char* kSiteScenario = R"({
  "seed": 7,
  "stick": {"fresh": false},
  "sensors": [{"address": "0x0A000001", "rssi": 50, "pin": 4711},
              {"address": "0x0A000002", "rssi": 60, "channel": 5}]
})";

// Starts `args` with stdout on a pseudo-terminal and stderr into a file, and collects what the
// terminal shows until the program ends.
ProgramRun run_on_terminal(std::vector<std::string> args, const std::vector<std::string>& env,
                           const TempDir& dir) {
  ProgramRun r;
  int master = -1, slave = -1;
  termios raw{};
  cfmakeraw(&raw);
  if (openpty(&master, &slave, nullptr, &raw, nullptr) != 0) return r;
  const std::string err = dir.file("err.txt");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, slave, 1);
  posix_spawn_file_actions_addclose(&actions, master);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  args.insert(args.begin(), QV_CLI_EXE);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = env;
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const bool started =
      posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0;
  posix_spawn_file_actions_destroy(&actions);
  close(slave);
  if (started) {
    // Read while it runs, so that a full terminal buffer never holds the program up.
    for (;;) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 60000) <= 0) break;
      char buffer[4096];
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;  // EIO once the program closed its end
      r.out.append(buffer, static_cast<size_t>(n));
    }
    r.status = wait_exit_status(pid);
  }
  close(master);
  r.err = file_text(err);
  return r;
}

TEST(CliProcessSite, RunRedrawsItsTableOnATerminalAndWritesLinesIntoAFile) {
  TempDir dir;
  SimProcess sim{dir, kSiteScenario};
  ASSERT_FALSE(wait_for_link(sim.link(), 5000ms).empty());
  std::ofstream(dir.file("profile.json"))
      << R"({"format": "qorvemo-profile", "version": 1, "basic": {"right_sensitivity": 11}})";
  std::ofstream(dir.file("plan.csv")) << "address,name,channel,profile,pin\n"
                                         "0a000001,north,0,profile.json,$SITE_PIN\n"
                                         "0a000002,south,5,profile.json,\n";
  const std::vector<std::string> env = {"XDG_CONFIG_HOME=" + dir.file("config"),
                                        "XDG_DATA_HOME=" + dir.file("data"), "SITE_PIN=4711"};
  // The certificate as CSV: the table is what this test looks at, and a PDF's font caches
  // would stay with the program to its end, which a sanitizer build calls a leak.
  const std::vector<std::string> args = {"--port", sim.link(), "--chnl", "0", "--site", "north",
                                         "site", "run", dir.file("plan.csv"), "--yes",
                                         "--out", dir.file("certificate.csv")};
  const ProgramRun live = run_on_terminal(args, env, dir);
  EXPECT_EQ(live.status, 0) << live.out << live.err;
  EXPECT_NE(live.out.find("\x1b[3A"), std::string::npos) << live.out;  // redrawn in place
  EXPECT_NE(live.out.find("0a000001  north            0   done"), std::string::npos) << live.out;
  EXPECT_NE(live.out.find("0a000002  south            5   done"), std::string::npos) << live.out;
  EXPECT_NE(live.out.find("2 of 2 rows at their target"), std::string::npos) << live.out;
  EXPECT_EQ((live.out + live.err).find("4711"), std::string::npos);

  // Again into a file: nothing left to do, one line per row.
  std::vector<std::string> envp_text = env;
  std::vector<char*> envp;
  for (auto& e : envp_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> again = args;
  again.insert(again.begin(), QV_CLI_EXE);
  const pid_t pid = spawn_redirected(again, dir.file("out.txt"), dir.file("err2.txt"), envp.data());
  ASSERT_GT(pid, 0);
  EXPECT_EQ(wait_exit_status(pid), 0) << file_text(dir.file("err2.txt"));
  const std::string lines = file_text(dir.file("out.txt"));
  EXPECT_EQ(lines.find("\x1b["), std::string::npos) << lines;
  EXPECT_NE(lines.find("2    0a000001  north            0   done         at its target (earlier "
                       "run)\n"),
            std::string::npos)
      << lines;
}

}  // namespace
