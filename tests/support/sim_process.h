// qorvemo-sim as a child process on a real pseudo-terminal, for integration tests.
// The test target defines QV_SIM_EXE as the path of the program.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qv::test {

using namespace std::chrono_literals;

inline std::string read_link(const std::string& path) {
  std::error_code ec;
  const auto target = std::filesystem::read_symlink(path, ec);
  return ec ? std::string() : target.string();
}

// Waits until the link names a pty other than `other`; empty after the time ran out.
inline std::string wait_for_link(const std::string& link, std::chrono::milliseconds limit,
                          const std::string& other = "") {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    const std::string t = read_link(link);
    if (!t.empty() && t != other) return t;
    std::this_thread::sleep_for(10ms);
  }
  return {};
}

inline bool wait_for_no_link(const std::string& link, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (read_link(link).empty()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/qv-sim-test-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// qorvemo-sim as a child process; stopped with SIGTERM at the latest when this goes.
class SimProcess {
 public:
  SimProcess(const TempDir& dir, const std::string& scenario_json) : link_(dir.file("stick")) {
    const std::string scenario = dir.file("scenario.json");
    std::ofstream(scenario) << scenario_json;
    const std::string out = dir.file("sim.out");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args{QV_SIM_EXE, "--scenario", scenario, "--link", link_};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, QV_SIM_EXE, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~SimProcess() {
    if (pid_ > 0) stop();
  }
  const std::string& link() const { return link_; }
  pid_t pid() const { return pid_; }

  // SIGTERM; the exit status, or -1 when it did not end normally.
  int stop() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int wait_exit() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // User plus system CPU time of the child so far, in clock ticks.
  long cpu_ticks() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream rest(all.substr(all.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::stol(field);
      if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
  }

 private:
  std::string link_;
  pid_t pid_ = -1;
};

struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs a program with arguments, capturing stdout and stderr, with an empty settings home
// so that no stored PIN or channel of this machine's user counts.
inline ProgramRun run_program(const std::vector<std::string>& args, const TempDir& dir) {
  const std::string out = dir.file("out.txt"), err = dir.file("err.txt");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  ProgramRun r;
  pid_t pid = -1;
  // an empty settings home, so that no stored PIN or channel of this machine's user counts
  std::vector<std::string> env_text = {"XDG_CONFIG_HOME=" + dir.file("config"), "HOME=" + dir.file("home")};
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  auto slurp = [](const std::string& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

}  // namespace qv::test
