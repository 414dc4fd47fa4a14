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

// Starts args[0] with stdout (and, when given, stderr) going to files; -1 when it cannot.
// env null: this process's environment.
inline pid_t spawn_redirected(std::vector<std::string> args, const std::string& out_path,
                              const std::string& err_path, char* const* env = nullptr) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  if (!err_path.empty())
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env ? env : environ) != 0)
    pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Waits for the child; its exit status, or -1 when it did not end normally.
inline int wait_exit_status(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string file_text(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// qorvemo-sim as a child process; stopped with SIGTERM at the latest when this goes.
class SimProcess {
 public:
  SimProcess(const TempDir& dir, const std::string& scenario_json) : link_(dir.file("stick")) {
    const std::string scenario = dir.file("scenario.json");
    std::ofstream(scenario) << scenario_json;
    pid_ = spawn_redirected({QV_SIM_EXE, "--scenario", scenario, "--link", link_},
                            dir.file("sim.out"), "");
  }
  ~SimProcess() {
    if (pid_ > 0) stop();
  }
  const std::string& link() const { return link_; }
  pid_t pid() const { return pid_; }

  // SIGTERM; the exit status, or -1 when it did not end normally.
  int stop() {
    kill(pid_, SIGTERM);
    return wait_exit();
  }
  int wait_exit() {
    const int status = wait_exit_status(pid_);
    pid_ = -1;
    return status;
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
  std::vector<std::string> env_text = {"XDG_CONFIG_HOME=" + dir.file("config"),
                                       "HOME=" + dir.file("home")};
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  ProgramRun r;
  const pid_t pid = spawn_redirected(args, out, err, env.data());
  if (pid > 0) r.status = wait_exit_status(pid);
  r.out = file_text(out);
  r.err = file_text(err);
  return r;
}

}  // namespace qv::test
