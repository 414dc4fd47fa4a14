// The settings store on QSettings, pointed at a temporary directory: the user's own settings
// are never touched.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdlib>
#include <fstream>

#include "support/settings_sandbox.h"
#include "app/persisted_settings.h"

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

TEST_F(SettingsStore, UnwritableStoreReportsFailure) {
  // A directory where the file should be: nothing can be stored.
  QDir().mkpath(file_);
  EXPECT_EQ(cfg_write_value(kCfgKeyPath, kCfgPinCode, "1"), -1);
}

}  // namespace
}  // namespace qv
