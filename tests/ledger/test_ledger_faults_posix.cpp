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

}  // namespace
}  // namespace qv::ledger_test
