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

std::string read_link(const std::string& path) {
  std::error_code ec;
  const auto target = std::filesystem::read_symlink(path, ec);
  return ec ? std::string() : target.string();
}

// Waits until the link names a pty other than `other`; empty after the time ran out.
std::string wait_for_link(const std::string& link, std::chrono::milliseconds limit,
                          const std::string& other = "") {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    const std::string t = read_link(link);
    if (!t.empty() && t != other) return t;
    std::this_thread::sleep_for(10ms);
  }
  return {};
}

bool wait_for_no_link(const std::string& link, std::chrono::milliseconds limit) {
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

}  // namespace qv::test
