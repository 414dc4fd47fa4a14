// The settings store in the registry, below a test key of its own under HKEY_CURRENT_USER\Software
// that the fixture removes before and after each test: the configurator's own key is never
// touched.
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "app/persisted_settings.h"

namespace qv {
namespace {

// Each key the tests write lies below this root, so deleting this one tree cleans up after all of
// them. A new test must keep its keys below it too, or they stay behind in the registry.
constexpr const char* kTestRoot = "Software\\QvSettingsStoreTest";
// The store functions take forward slashes, while the helpers that call the registry directly need
// backslashes. This path and the next must name the same key, or the raw checks look in the wrong
// place.
constexpr const char* kTestKey = "Software/QvSettingsStoreTest/qorvemo";
constexpr const char* kTestKeyNative = "Software\\QvSettingsStoreTest\\qorvemo";

// A value as the registry holds it.
struct RawValue {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

class RegistryStore : public ::testing::Test {
 protected:
  // Cleaning up beforehand as well clears what an aborted run left; ReadingCreatesTheMissingKey,
  // for one, asserts that the key is absent at its start.
  void SetUp() override { remove_test_root(); }
  void TearDown() override { remove_test_root(); }

  // Deletes the key with its whole subtree. The result is ignored because the root is often
  // absent, as before the first test.
  static void remove_test_root() { RegDeleteTreeA(HKEY_CURRENT_USER, kTestRoot); }

  // Opens the key but never creates it, so the check cannot bring about what it tests for.
  static bool key_exists(const char* native_path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, native_path, 0, KEY_READ, &key) != ERROR_SUCCESS)
      return false;
    RegCloseKey(key);
    return true;
  }

  // Stores a value the way another program might: any type, any bytes.
  static void put_raw(const char* name, DWORD type, const std::vector<BYTE>& data) {
    // A failed ASSERT here returns from this helper only, and the calling test runs on.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kTestKeyNative, 0, nullptr, 0, KEY_WRITE, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    // The size is passed exactly as given, so a string without its NUL is stored that way. EXPECT
    // instead of ASSERT lets a failure still reach the close below.
    EXPECT_EQ(RegSetValueExA(key, name, 0, type, data.data(), static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }

  // Returns nullopt for a missing key and for a missing value alike.
  static std::optional<RawValue> get_raw(const char* native_path, const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, native_path, 0, KEY_READ, &key) != ERROR_SUCCESS)
      return std::nullopt;
    RawValue v;
    DWORD size = 0;
    // The first query has no buffer and yields only the type and size; the second fetches the
    // bytes into a buffer of that size.
    LONG rc = RegQueryValueExA(key, name, nullptr, &v.type, nullptr, &size);
    if (rc == ERROR_SUCCESS) {
      v.data.resize(size);
      rc = RegQueryValueExA(key, name, nullptr, &v.type, v.data.data(), &size);
    }
    // Closed before rc is looked at, so a failed query does not leak the handle.
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return std::nullopt;
    return v;
  }
};

std::vector<BYTE> bytes_of(const std::string& s, bool with_nul) {
  // The iterators stop before the string's terminator, so the NUL is there only when asked for:
  // "17" gives two bytes, or three with it.
  std::vector<BYTE> b(s.begin(), s.end());
  if (with_nul) b.push_back(0);
  return b;
}

// What the configurator writes it reads back, stored as a plain string with its NUL, in the key
// whose path has the slashes turned into backslashes.
TEST_F(RegistryStore, WrittenTextReadsBackAndIsAPlainString) {
  struct Case {
    const char* name;
    const char* value_name;
    std::string text;
  };
  const Case cases[] = {
      {"channel", kCfgRfChannel, "39"},
      {"pin", kCfgPinCode, "9999999"},
      {"empty text", "empty", ""},
      {"the longest text read", "longest", std::string(kCfgMaxValueLength, '7')},
      {"text with spaces", "spaced", " 12 rest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(cfg_write_value(kTestKey, c.value_name, c.text.c_str()), 0);
    EXPECT_EQ(cfg_read_value(kTestKey, c.value_name), c.text);
    // Reading past the store shows a mistake that its write and read might share and so cancel
    // out.
    const auto raw = get_raw(kTestKeyNative, c.value_name);
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(raw->type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(raw->data, bytes_of(c.text, true));
  }
  // A second write replaces the value.
  ASSERT_EQ(cfg_write_value(kTestKey, kCfgPinCode, "42"), 0);
  EXPECT_EQ(cfg_read_value(kTestKey, kCfgPinCode), "42");
}

// Values that another program left behind: only plain strings that fit are text.
TEST_F(RegistryStore, OnlyPlainStringsThatFitReadAsText) {
  const DWORD five = 5;
  // The four bytes of the number as they lie in memory, which is how a REG_DWORD is stored.
  const std::vector<BYTE> dword(reinterpret_cast<const BYTE*>(&five),
                                reinterpret_cast<const BYTE*>(&five) + sizeof five);
  struct Case {
    const char* name;
    DWORD type;
    std::vector<BYTE> data;
    std::optional<std::string> want;
  };
  // The limit counts characters without the NUL: kCfgMaxValueLength bytes with no NUL still read,
  // and one character more fails with or without it.
  const Case cases[] = {
      {"number", REG_DWORD, dword, std::nullopt},
      {"binary", REG_BINARY, bytes_of("12", false), std::nullopt},
      {"expandable string", REG_EXPAND_SZ, bytes_of("12", true), std::nullopt},
      {"string list", REG_MULTI_SZ, {'1', '2', 0, 0}, std::nullopt},
      {"one byte too long", REG_SZ, bytes_of(std::string(kCfgMaxValueLength + 1, '1'), true),
       std::nullopt},
      {"too long without NUL", REG_SZ, bytes_of(std::string(kCfgMaxValueLength + 1, '1'), false),
       std::nullopt},
      {"longest without NUL", REG_SZ, bytes_of(std::string(kCfgMaxValueLength, '1'), false),
       std::string(kCfgMaxValueLength, '1')},
      {"string without NUL", REG_SZ, bytes_of("17", false), "17"},
      {"text ends at its NUL", REG_SZ, {'3', 0, '9', 0}, "3"},
      {"empty data", REG_SZ, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round overwrites the same value, type included, so nothing carries over from the case
    // before.
    put_raw(kCfgPinCode, c.type, c.data);
    EXPECT_EQ(cfg_read_value(kTestKey, kCfgPinCode), c.want);
  }
  // A missing value gives nullopt, unlike the empty data above, which reads as "".
  EXPECT_EQ(cfg_read_value(kTestKey, "missing"), std::nullopt);
}

// A first run on a clean account: reading creates the empty key, nested levels included.
TEST_F(RegistryStore, ReadingCreatesTheMissingKey) {
  ASSERT_FALSE(key_exists(kTestKeyNative));
  EXPECT_EQ(cfg_read_value(kTestKey, kCfgRfChannel), std::nullopt);
  EXPECT_TRUE(key_exists(kTestKeyNative));
  // Only the key is created; the value asked for stays absent.
  EXPECT_FALSE(get_raw(kTestKeyNative, kCfgRfChannel).has_value());

  EXPECT_EQ(cfg_write_value("Software/QvSettingsStoreTest/a/b/c", "v", "1"), 0);
  EXPECT_EQ(get_raw("Software\\QvSettingsStoreTest\\a\\b\\c", "v")->data, bytes_of("1", true));
}

TEST_F(RegistryStore, UnusableKeyPathsAndNamesFailWithoutTouchingTheRegistry) {
  // The prefix is 29 characters long, so the padding brings the path to exactly
  // kCfgMaxKeyPathLength.
  const std::string longest =
      std::string("Software/QvSettingsStoreTest/") + std::string(kCfgMaxKeyPathLength - 29, 'k');
  // Held in a named string because the table below keeps only its c_str() pointer.
  const std::string too_long = longest + "k";
  struct Case {
    const char* name;
    const char* key_path;
    const char* value_name;
  };
  const Case cases[] = {
      {"no key path", nullptr, kCfgPinCode},
      {"empty key path", "", kCfgPinCode},
      {"key path too long", too_long.c_str(), kCfgPinCode},
      {"no value name", kTestKey, nullptr},
      {"empty value name", kTestKey, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cfg_write_value(c.key_path, c.value_name, "5"), -1);
    EXPECT_EQ(cfg_read_value(c.key_path, c.value_name), std::nullopt);
  }
  EXPECT_EQ(cfg_write_value(kTestKey, kCfgPinCode, nullptr), -1);
  // Both checks must come before the write of the longest path, which creates the root itself.
  EXPECT_FALSE(key_exists(kTestKeyNative));
  EXPECT_FALSE(key_exists("Software\\QvSettingsStoreTest"));
  // The longest usable path still works.
  EXPECT_EQ(cfg_write_value(longest.c_str(), kCfgPinCode, "5"), 0);
  EXPECT_EQ(cfg_read_value(longest.c_str(), kCfgPinCode), "5");
}

TEST_F(RegistryStore, LocationNamesTheKeyBelowTheCurrentUser) {
  // The one use of the configurator's real key path here, and only to build text from it.
  EXPECT_EQ(cfg_store_location(kCfgKeyPath), "HKEY_CURRENT_USER\\Software\\Kervan\\qorvemo");
  EXPECT_EQ(cfg_store_location(kTestKey), std::string("HKEY_CURRENT_USER\\") + kTestKeyNative);
  // No path gives an empty text, not the bare name of the root key.
  EXPECT_EQ(cfg_store_location(nullptr), "");
  EXPECT_EQ(cfg_store_location(""), "");
  EXPECT_FALSE(key_exists(kTestKeyNative));  // naming the key does not create it
}

}  // namespace
}  // namespace qv
