// A ledger that cannot be written because of the system: a folder or file the user may not
// write, a disk that is full. The recordings run in a child process, which can be given an
// unprivileged user (a read-only folder means nothing to root) or a tiny file size limit.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "ledger/ledger_fixture.h"

namespace qv::ledger_test {
namespace {

struct ChildRun {
  RecordedRun run;
  int status = -1;
};

// In a child process: restrict(), then the three recordings into path.
ChildRun record_in_child(const std::string& path, const std::function<void()>& restrict) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    restrict();
    const RecordedRun run = record_three(path);
    std::string report = std::to_string(run.ms) + "\n";
    for (const std::string& t : run.told) report += t + "\n";
    if (write(fds[1], report.data(), report.size()) < 0) _exit(2);
    _exit(0);
  }
  close(fds[1]);
  std::string report;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
    report.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  ChildRun child;
  waitpid(pid, &child.status, 0);
  size_t at = report.find('\n');
  if (at == std::string::npos) return child;
  child.run.ms = std::stol(report.substr(0, at));
  for (size_t next; (next = report.find('\n', at + 1)) != std::string::npos; at = next)
    child.run.told.push_back(report.substr(at + 1, next - at - 1));
  return child;
}

void as_nobody() {
  if (geteuid() != 0) return;
  if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
}

TEST(LedgerFaults, ASystemThatRefusesTheWriteLeavesTheOperationAloneAndIsToldOnce) {
  struct Case {
    const char* name;
    // Prepares folder/ledger.db, returns what the child does first.
    std::function<std::function<void()>(const Folder&)> setup;
    const char* why;
  };
  // clang-format off
  const Case cases[] = {
      {"in a read-only folder", [](const Folder& f) {
         chmod(f.path().c_str(), 0555);
         return std::function<void()>(as_nobody); },
       "unable to open database file"},
      {"a read-only file", [](const Folder& f) {
         create_ledger(f.file("ledger.db"));
         chmod(f.file("ledger.db").c_str(), 0444);
         chmod(f.path().c_str(), 0555);
         return std::function<void()>(as_nobody); },
       "attempt to write a readonly database"},
      {"on a full disk", [](const Folder& f) {
         create_ledger(f.file("ledger.db"));
         struct stat info {};
         stat(f.file("ledger.db").c_str(), &info);
         const auto limit = static_cast<rlim_t>(info.st_size);
         return std::function<void()>([limit] {
           signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
           const rlimit small{limit, limit};
           if (setrlimit(RLIMIT_FSIZE, &small) != 0) _exit(3);
         }); },
       "disk I/O error"},  // SQLite's word for a write refused with EFBIG
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder folder;
    const std::function<void()> restrict = c.setup(folder);
    const ChildRun child = record_in_child(folder.file("ledger.db"), restrict);
    ASSERT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.status;
    ASSERT_EQ(child.run.told.size(), 1u);
    EXPECT_EQ(child.run.told[0], told_once(folder.file("ledger.db"), c.why));
    // One try: the two later recordings cost nothing.
    EXPECT_LT(child.run.ms, 10 * kLedgerBusyTimeoutMs);
  }
}

// Twelve programs scanning at once into a ledger that does not exist yet, each a process of its
// own as on a technician's laptop: one creates the file's schema, the others wait for it, and
// every event is recorded (what a child was told comes back through its exit status).
TEST(LedgerFaults, ProgramsCreatingOneFreshFileAtOnceRecordEveryEvent) {
  constexpr int kPrograms = 12;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Folder folder;
    const std::string path = folder.file("ledger.db");
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kPrograms; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        close(go[1]);
        char byte;
        if (read(go[0], &byte, 1) != 0) _exit(3);  // all start when the pipe closes
        int told = 0;
        LedgerRecorder recorder({path, "laptop", "tech", ""}, [&](const std::string&) { ++told; });
        Session session;
        recorder.scanned(session.s, 0);
        _exit(told == 0 ? 0 : 1);
      }
      children.push_back(pid);
    }
    close(go[0]);
    close(go[1]);
    for (const pid_t pid : children) {
      int status = -1;
      waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_EQ(read_all(path).size(), 3u * kPrograms);  // a scan and two sensors seen each
  }
}

}  // namespace
}  // namespace qv::ledger_test
