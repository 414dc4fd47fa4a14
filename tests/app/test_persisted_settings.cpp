// The settings store on QSettings, pointed at a temporary directory: the user's own settings
// are never touched.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "app/persisted_settings.h"
#include "support/returns_promptly.h"
#include "support/settings_sandbox.h"

namespace qv {
namespace {

mode_t mode_of(const QString& path) {
  struct stat st {};
  if (stat(path.toLocal8Bit().constData(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

class SettingsStore : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::kSettingsSandboxed && dir_.isValid());
    root_ = dir_.path() + "/config";
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, root_);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, root_);
    file_ = QString::fromStdString(cfg_store_location(kCfgKeyPath));
    ASSERT_TRUE(file_.startsWith(dir_.path())) << file_.toStdString();
  }

  void write_file(const std::string& text) {
    QDir().mkpath(QFileInfo(file_).absolutePath());
    std::ofstream(file_.toStdString()) << text;
  }

  QTemporaryDir dir_;
  QString root_;
  QString file_;
};

TEST_F(SettingsStore, KeyPathMapsToTheKervanQorvemoFile) {
  EXPECT_EQ(file_, root_ + "/Kervan/qorvemo.conf");
  EXPECT_EQ(cfg_store_location("Software\\Kervan\\qorvemo"), file_.toStdString());
  EXPECT_EQ(cfg_store_location("Kervan/qorvemo"), "");
  EXPECT_EQ(cfg_read_value("Kervan", "pincode"), std::nullopt);
  EXPECT_EQ(cfg_write_value("Software/Kervan", "pincode", "1"), -1);
  EXPECT_EQ(cfg_write_value(nullptr, "pincode", "1"), -1);
  EXPECT_EQ(cfg_write_value(kCfgKeyPath, nullptr, "1"), -1);
  EXPECT_EQ(cfg_read_value(kCfgKeyPath, nullptr), std::nullopt);
}

TEST_F(SettingsStore, FirstReadOnACleanAccountIsNoneAndHarmless) {
  EXPECT_EQ(cfg_read_value(kCfgKeyPath, kCfgPinCode), std::nullopt);
  EXPECT_EQ(cfg_read_value(kCfgKeyPath, kCfgRfChannel), std::nullopt);
  EXPECT_EQ(cfg_write_value(kCfgKeyPath, kCfgRfChannel, "12"), 0);
  EXPECT_EQ(cfg_read_value(kCfgKeyPath, kCfgRfChannel), "12");
}

TEST_F(SettingsStore, WrittenValuesComeBackAndSurviveANewStore) {
  ASSERT_EQ(cfg_write_value(kCfgKeyPath, kCfgPinCode, "1234567"), 0);
  ASSERT_EQ(cfg_write_value(kCfgKeyPath, kCfgRfChannel, "0"), 0);
  ASSERT_EQ(cfg_write_value(kCfgKeyPath, kCfgPinCode, "7654321"), 0);
  EXPECT_EQ(cfg_read_value(kCfgKeyPath, kCfgPinCode), "7654321");
  EXPECT_EQ(cfg_read_value(kCfgKeyPath, kCfgRfChannel), "0");

  // The text on disk, as another run of the program would find it.
  QFile f(file_);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray text = f.readAll();
  EXPECT_TRUE(text.contains("pincode=7654321")) << text.toStdString();
  EXPECT_TRUE(text.contains("rfchannel=0")) << text.toStdString();
}

TEST_F(SettingsStore, FileIsOwnerOnlyAndANewDirectoryToo) {
  ASSERT_FALSE(QFileInfo::exists(root_));
  ASSERT_EQ(cfg_write_value(kCfgKeyPath, kCfgPinCode, "1234"), 0);
  EXPECT_EQ(mode_of(file_), 0600u);
  EXPECT_EQ(mode_of(root_ + "/Kervan"), 0700u);
  EXPECT_EQ(mode_of(root_), 0700u);
}

TEST_F(SettingsStore, AnExistingReadableFileIsMadeOwnerOnly) {
  write_file("[General]\nrfchannel=3\n");
  ASSERT_TRUE(QFile::setPermissions(file_, QFile::ReadOwner | QFile::WriteOwner |
                                               QFile::ReadGroup | QFile::ReadOther));
  ASSERT_EQ(mode_of(file_), 0644u);
  ASSERT_EQ(cfg_write_value(kCfgKeyPath, kCfgPinCode, "1234"), 0);
  EXPECT_EQ(mode_of(file_), 0600u);
  EXPECT_EQ(cfg_read_value(kCfgKeyPath, kCfgRfChannel), "3");
}

TEST_F(SettingsStore, OnlyTextValuesAreAccepted) {
  {
    // A number, a list and binary data kept by QSettings itself.
    QSettings s(QSettings::NativeFormat, QSettings::UserScope, "Kervan", "qorvemo");
    s.setValue("pincode", 1234);
    s.setValue("rfchannel", QStringList{"5", "6"});
    s.setValue("showadvanced", QByteArray("1"));
    s.sync();
    ASSERT_EQ(s.status(), QSettings::NoError);
  }
  EXPECT_EQ(cfg_read_value(kCfgKeyPath, kCfgPinCode), std::nullopt);
  EXPECT_EQ(cfg_read_value(kCfgKeyPath, kCfgRfChannel), std::nullopt);
  EXPECT_EQ(cfg_read_value(kCfgKeyPath, kCfgShowAdvanced), std::nullopt);
}

TEST_F(SettingsStore, TypedValuesInTheFileAreIgnored) {
  // As QSettings writes a byte array and a list; a plain text and a value that only looks
  // like a number stay text.
  write_file(
      "[General]\n"
      "pincode=@ByteArray(1234)\n"
      "rfchannel=5, 6\n"
      "showadvanced=1\n"
      "other=\"a, b\"\n");
  EXPECT_EQ(cfg_read_value(kCfgKeyPath, kCfgPinCode), std::nullopt);
  EXPECT_EQ(cfg_read_value(kCfgKeyPath, kCfgRfChannel), std::nullopt);
  EXPECT_EQ(cfg_read_value(kCfgKeyPath, kCfgShowAdvanced), "1");
  EXPECT_EQ(cfg_read_value(kCfgKeyPath, "other"), "a, b");
}

TEST_F(SettingsStore, ValuesLongerThan127BytesReadAsNone) {
  const std::string max(127, '7');
  ASSERT_EQ(cfg_write_value(kCfgKeyPath, "long", max.c_str()), 0);
  EXPECT_EQ(cfg_read_value(kCfgKeyPath, "long"), max);
  const std::string over(128, '7');
  ASSERT_EQ(cfg_write_value(kCfgKeyPath, "long", over.c_str()), 0);
  EXPECT_EQ(cfg_read_value(kCfgKeyPath, "long"), std::nullopt);
}

TEST_F(SettingsStore, DeeperKeyPathsAreGroups) {
  ASSERT_EQ(cfg_write_value("Software/Kervan/qorvemo/extra", "pincode", "5"), 0);
  EXPECT_EQ(cfg_read_value("Software/Kervan/qorvemo/extra", "pincode"), "5");
  EXPECT_EQ(cfg_read_value(kCfgKeyPath, kCfgPinCode), std::nullopt);
  // A value name is never a path into another group.
  EXPECT_EQ(cfg_read_value(kCfgKeyPath, "extra/pincode"), std::nullopt);
  EXPECT_EQ(cfg_write_value(kCfgKeyPath, "extra/pincode", "6"), -1);
}

// A file QSettings cannot parse (hand-edited, cut short, not text at all) is written over with
// the new value and whatever could be read from it: the value is stored, and the write says so.
TEST_F(SettingsStore, SavingOverAnUnparseableFileStoresTheValueAndSaysSo) {
  struct Case {
    const char* what;
    std::string text;
    const char* kept_name;  // a value of the old file that must survive, or null
    const char* kept;
  };
  const Case cases[] = {
      {"unterminated section", "[General\npincode=1\n", nullptr, nullptr},
      {"key without a value", "pincode\n", nullptr, nullptr},
      {"not text", std::string("\x01\x02\xff\xfe\n", 5), nullptr, nullptr},
      {"a bad section after good values", "[General]\nrfchannel=3\n[bad\nx=1\n", "rfchannel", "3"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A store of its own per case: QSettings keeps what it has read of a file.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       root_ + "/" + QString::number(++n));
    file_ = QString::fromStdString(cfg_store_location(kCfgKeyPath));
    write_file(c.text);
    EXPECT_EQ(cfg_write_value(kCfgKeyPath, kCfgPinCode, "1234"), 0);
    EXPECT_EQ(cfg_read_value(kCfgKeyPath, kCfgPinCode), "1234");
    QFile f(file_);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.contains("pincode=1234")) << text.toStdString();
    EXPECT_EQ(mode_of(file_), 0600u);
    if (c.kept_name) {
      EXPECT_EQ(cfg_read_value(kCfgKeyPath, c.kept_name), c.kept);
    }
  }
}

// The other side: over such a file, a write that could not store the value still reports
// failure. Root writes anywhere, so the write runs in a child process as nobody, owning the
// file but not the directory the file is replaced through.
TEST_F(SettingsStore, AnUnparseableFileThatCannotBeReplacedReportsFailure) {
  const std::string old_text = "[General\npincode=1\n";
  write_file(old_text);
  const QString conf_dir = QFileInfo(file_).absolutePath();
  const bool as_root = geteuid() == 0;
  const uid_t user = as_root ? 65534 : geteuid();
  const gid_t group = as_root ? 65534 : getegid();
  for (const QString& d : {dir_.path(), root_})
    ASSERT_EQ(chmod(d.toLocal8Bit().constData(), 0755), 0);
  ASSERT_EQ(chmod(conf_dir.toLocal8Bit().constData(), as_root ? 0755 : 0555), 0);
  ASSERT_EQ(chown(file_.toLocal8Bit().constData(), user, group), 0);
  ASSERT_EQ(chmod(file_.toLocal8Bit().constData(), 0600), 0);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (as_root && (setresgid(group, group, group) != 0 || setresuid(user, user, user) != 0))
      _exit(2);
    _exit(cfg_write_value(kCfgKeyPath, kCfgPinCode, "1234") == -1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  chmod(conf_dir.toLocal8Bit().constData(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 2) << "could not become an ordinary user";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a value that was not stored was reported as stored";
  std::ifstream in(file_.toStdString());
  const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(after, old_text);
}

// QSettings reads the application's file and the organisation's beside it the moment a store
// is made, with an open() that waits for ever on a FIFO. A file there that is no regular file
// (nor a link to one) is left alone: nothing is read, nothing stored, and the problem is named.
TEST_F(SettingsStore, AFileThatIsNoRegularFileIsLeftAloneWithoutWaiting) {
  // The name is QSettings' own.
  EXPECT_EQ(QSettings(QSettings::NativeFormat, QSettings::UserScope, "Kervan", "qorvemo")
                .fileName()
                .toStdString(),
            cfg_store_location(kCfgKeyPath));
  const std::string app_file = file_.toStdString();
  const std::string org_file = (root_ + "/Kervan.conf").toStdString();
  const std::string elsewhere = (dir_.path() + "/elsewhere.conf").toStdString();
  std::ofstream(elsewhere) << "[General]\npincode=42\n";
  struct Case {
    const char* what;
    std::string file;
    void (*make)(const std::string& file, const std::string& elsewhere);
    const char* kind;  // nullptr: usable
  };
  const Case cases[] = {
      {"a FIFO", app_file,
       [](const std::string& f, const std::string&) { ASSERT_TRUE(test::make_fifo(f)); }, "a FIFO"},
      {"a FIFO as the organisation's file", org_file,
       [](const std::string& f, const std::string&) { ASSERT_TRUE(test::make_fifo(f)); }, "a FIFO"},
      {"a directory", app_file,
       [](const std::string& f, const std::string&) {
         ASSERT_TRUE(QDir().mkpath(QString::fromStdString(f)));
       },
       "a directory"},
      {"a link to a device", app_file,
       [](const std::string& f, const std::string&) {
         ASSERT_EQ(symlink("/dev/null", f.c_str()), 0);
       },
       "a character device"},
      {"a link to a regular file", app_file,
       [](const std::string& f, const std::string& e) {
         ASSERT_EQ(symlink(e.c_str(), f.c_str()), 0);
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QDir(root_).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(root_ + "/Kervan"));
    c.make(c.file, elsewhere);
    std::optional<std::string> pin;
    int written = 1;
    std::string problem;
    ASSERT_TRUE(test::returns_promptly(
        [&] {
          pin = cfg_read_value(kCfgKeyPath, kCfgPinCode);
          written = cfg_write_value(kCfgKeyPath, kCfgRfChannel, "5");
          problem = cfg_store_problem(kCfgKeyPath);
        },
        {c.file}));
    EXPECT_EQ(cfg_store_location(kCfgKeyPath), app_file);
    if (!c.kind) {
      EXPECT_EQ(pin, "42");
      EXPECT_EQ(written, 0);
      EXPECT_EQ(problem, "");
      continue;
    }
    EXPECT_EQ(pin, std::nullopt);
    EXPECT_EQ(written, -1);
    EXPECT_EQ(problem, c.file + " is " + c.kind + ", not a regular file");
    struct stat st {};
    ASSERT_EQ(lstat(c.file.c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode));  // left as it was
  }
}

TEST_F(SettingsStore, UnwritableStoreReportsFailure) {
  // A directory where the file should be: nothing can be stored.
  QDir().mkpath(file_);
  EXPECT_EQ(cfg_write_value(kCfgKeyPath, kCfgPinCode, "1"), -1);
}

}  // namespace
}  // namespace qv
