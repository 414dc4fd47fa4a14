// Loading and checking firmware files: the failure texts in their order, the debug image, the
// padding of the last block, and the block limit of the 16-bit block numbers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/ui.h"
#include "firmware/firmware.h"
#include "platform/byte_order.h"

using namespace qv;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

struct Box {
  std::string text;
  std::string caption;
  BoxIcon icon;
};

// Keeps the boxes shown, so that the tests can prove that loading shows none and leaves its error
// to the caller.
class BoxUi final : public Ui {
 public:
  void set_status(StatusPart, std::string_view) override {}
  void peek() override {}
  void set_wait_cursor(bool) override {}
  BoxAnswer message_box(std::string_view text, std::string_view caption, BoxIcon icon,
                        BoxButtons) override {
    boxes.push_back({std::string(text), std::string(caption), icon});
    return BoxAnswer::Ok;
  }
  std::vector<Box> boxes;
};

// A firmware file of `blocks` blocks with a right header: byte i of the body is i * 7 + 1.
Bytes firmware_file(uint32_t blocks) {
  Bytes f(blocks * kFirmwareBlockSize);
  for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<uint8_t>(i * 7 + 1);
  store_le16(&f[4], blocks);
  std::memcpy(&f[6], "RSBS", 4);
  // Must come last: the CRC covers everything from byte 4 on, including the count and marker just
  // stored.
  store_le32(&f[0], firmware_crc32({f.data() + 4, f.size() - 4}));
  return f;
}

// The SDEM mark stands where a normal image has its CRC, and the length need not be a whole number
// of blocks.
Bytes debug_file(size_t length) {
  Bytes f(length, 0x5A);
  std::memcpy(&f[0], "SDEM", 4);
  store_le16(&f[4], 3);  // wrong on purpose: a debug image's count is not looked at
  std::memcpy(&f[6], "RSBS", 4);
  return f;
}

size_t open_files() {
  // The iterator's own descriptor is counted as well, but equally in each call, so comparing two
  // results is sound.
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

class FirmwareFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run in parallel out of each other's
    // files.
    dir_ = fs::temp_directory_path() /
           ("qv_firmware_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Replaces a file of the same name, which lets a loop reuse one name for its cases.
  std::string write(const std::string& name, const Bytes& bytes) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  // A file of `length` bytes that starts with `header` and is a hole after it: long files
  // without writing them.
  std::string write_sparse(const std::string& name, const Bytes& header, uint64_t length) {
    const std::string path = write(name, header);
    // Growing the file fills it with zeros, which is what the CRC of the longest image is computed
    // over.
    fs::resize_file(path, length);
    return path;
  }

  fs::path dir_;
  BoxUi ui_;
  // Declared after ui_, so it is destroyed first and never refers to a UI that is already gone.
  ScopedUi scoped_{ui_};
};

TEST(FirmwareCrc, IsTheStandardCrc32) {
  struct Case {
    const char* text;
    uint32_t crc;
  };
  const Case cases[] = {
      {"123456789", 0xCBF43926},
      {"", 0x00000000},
      {"a", 0xE8B7BE43},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The length leaves out the terminating zero; the empty text checks a span of no bytes.
    EXPECT_EQ(firmware_crc32({reinterpret_cast<const uint8_t*>(c.text), std::strlen(c.text)}),
              c.crc);
  }
}

TEST_F(FirmwareFile, EachFailureHasItsTextAndLeavesNothingOpenOrHeld) {
  const Bytes good = firmware_file(5);
  // Changes one byte of a copy and leaves the stored CRC as it was.
  auto with = [&](size_t at, uint8_t value) {
    Bytes f = good;
    f[at] = value;
    return f;
  };
  // The CRC no longer fits either, yet the expected text is about the size: the count is compared
  // before the CRC. The marker case shows in the same way that the marker comes before both.
  const Bytes short_count = with(4, 4);  // says 4 blocks, is 640 bytes
  Bytes ragged = good;
  ragged.push_back(0xFF);  // 641 bytes: no whole number of blocks
  Bytes big_endian_crc = good;
  std::reverse(big_endian_crc.begin(), big_endian_crc.begin() + 4);
  const std::string missing = (dir_ / "nothing.vfw").string();
  fs::create_directory(dir_ / "folder.vfw");
  const std::string folder = (dir_ / "folder.vfw").string();

  struct Case {
    const char* what;
    std::string path;
    const char* says;
  };
  const Case cases[] = {
      {"missing", missing, " not found !"},
      {"a directory", folder, " is a directory, not a firmware file !"},
      {"a device", "/dev/null", " is a character device, not a firmware file !"},
      {"nine bytes", write("nine.vfw", Bytes(good.begin(), good.begin() + 9)), " wrong firmware !"},
      {"empty", write("empty.vfw", {}), " wrong firmware !"},
      {"marker RSBT", write("marker.vfw", with(9, 'T')), " wrong firmware !"},
      {"count 4 for 640 bytes", write("count.vfw", short_count), " bad file size !"},
      {"641 bytes", write("ragged.vfw", ragged), " bad file size !"},
      {"body byte 10 flipped", write("b10.vfw", with(10, good[10] ^ 0x01)), " bad CRC !"},
      {"last byte flipped", write("last.vfw", with(639, good[639] ^ 0x40)), " bad CRC !"},
      {"stored CRC byte 0 flipped", write("c0.vfw", with(0, good[0] ^ 0x01)), " bad CRC !"},
      {"stored CRC byte 3 flipped", write("c3.vfw", with(3, good[3] ^ 0x10)), " bad CRC !"},
      {"stored CRC as big-endian", write("be.vfw", big_endian_crc), " bad CRC !"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t files_before = open_files();
    const FirmwareLoad load = firmware_load(c.path);
    EXPECT_EQ(load.result, 1);
    EXPECT_EQ(load.error, c.path + c.says);
    EXPECT_TRUE(load.image.bytes.empty());
    // An empty vector could still hold its memory; a capacity of 0 shows that a refused image was
    // released.
    EXPECT_EQ(load.image.bytes.capacity(), 0u);
    EXPECT_EQ(open_files(), files_before);
  }
  EXPECT_TRUE(ui_.boxes.empty());
  // The unchanged file loads, so the cases derived from it fail because of their one change.
  EXPECT_EQ(firmware_load(write("good.vfw", good)).result, 0);
}

TEST_F(FirmwareFile, AGoodFileLoadsUnchangedAndPadded) {
  Bytes f = firmware_file(6);
  // Block 3 is bytes 384 to 511. Filled with 0xFF it counts as empty, and the CRC has to be
  // computed again after the change.
  std::fill(f.begin() + 3 * 128, f.begin() + 4 * 128, 0xFF);  // block 3 is empty
  store_le32(&f[0], firmware_crc32({f.data() + 4, f.size() - 4}));
  const std::string path = write("app.vfw", f);
  const FirmwareLoad load = firmware_load(path);
  ASSERT_EQ(load.result, 0) << load.error;
  EXPECT_EQ(load.error, "");
  EXPECT_FALSE(load.image.debug);
  EXPECT_EQ(load.image.length, 768u);
  EXPECT_EQ(load.image.block_count(), 6u);
  Bytes expected = f;
  // 768 bytes are exactly six blocks, and still a whole block of 0xFF follows them in memory.
  // Neither length nor block_count includes it.
  expected.insert(expected.end(), 128, 0xFF);
  EXPECT_EQ(load.image.bytes, expected);
  EXPECT_TRUE(load.image.block_empty(3));
  EXPECT_FALSE(load.image.block_empty(0));
  EXPECT_EQ(load.image.empty_block_count(), 1u);
  EXPECT_TRUE(ui_.boxes.empty());
}

TEST_F(FirmwareFile, ADebugImagePassesMarkedAsSuchAndItsLastBlockIsPadded) {
  const Bytes f = debug_file(1000);
  const std::string path = write("debug.vfw", f);
  const FirmwareLoad load = firmware_load(path);
  ASSERT_EQ(load.result, 0) << load.error;
  EXPECT_TRUE(ui_.boxes.empty());  // the front end tells of a debug image
  EXPECT_TRUE(load.image.debug);
  EXPECT_EQ(load.image.block_count(), 8u);
  const auto last = load.image.block(7);
  // 1000 bytes are seven blocks of 128 and 104 bytes more, so block 7 holds those 104 and 24 bytes
  // of 0xFF.
  Bytes expected(f.end() - 104, f.end());
  expected.insert(expected.end(), 24, 0xFF);
  EXPECT_EQ(Bytes(last.begin(), last.end()), expected);
}

TEST_F(FirmwareFile, TheBlockNumbersCannotWrap) {
  const Bytes debug_header = debug_file(kFirmwareHeaderSize);
  Bytes header = debug_header;
  // Clearing the SDEM mark turns the header into a normal image's, so that its count and CRC are
  // checked.
  std::memcpy(&header[0], "\0\0\0\0", 4);
  store_le16(&header[4], 0xFFFF);
  // The longest image, 65535 blocks, of the header and zeros: its CRC is right.
  Bytes longest(kFirmwareMaxLength, 0);
  std::copy(header.begin(), header.end(), longest.begin());
  // The stored CRC goes into the header alone. The copy in longest can do without it, because the
  // sum starts at byte 4.
  store_le32(&header[0], firmware_crc32({longest.data() + 4, longest.size() - 4}));

  struct Case {
    const char* what;
    Bytes header;
    uint64_t length;
    const char* says;  // nullptr: loads
    bool debug;
  };
  // The debug images have no count to contradict their length, so they meet the block limit
  // itself. A normal image of 65536 blocks fails earlier, as its 16-bit count cannot state that
  // number. The length of 4 GiB has 32 zero low bits, so a length cut to 32 bits would look like
  // an empty file.
  const Case cases[] = {
      {"debug, 65535 blocks", debug_header, kFirmwareMaxLength, nullptr, true},
      {"debug, one byte more", debug_header, kFirmwareMaxLength + 1,
       " has more than 65535 blocks !", false},
      {"debug, 4 GiB", debug_header, uint64_t{1} << 32, " has more than 65535 blocks !", false},
      {"65535 blocks", header, kFirmwareMaxLength, nullptr, false},
      {"65536 blocks", header, kFirmwareMaxLength + 128, " bad file size !", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ui_.boxes.clear();
    const std::string path = write_sparse("long.vfw", c.header, c.length);
    const FirmwareLoad load = firmware_load(path);
    EXPECT_EQ(load.result, c.says ? 1 : 0) << load.error;
    EXPECT_EQ(load.error, c.says ? path + c.says : "");
    EXPECT_EQ(load.image.debug, c.debug);
    // At most one block of padding beyond the longest image, for refused files too: the 4 GiB file
    // must not end up in memory.
    EXPECT_LE(load.image.bytes.size(), kFirmwareMaxLength + kFirmwareBlockSize);
    if (!c.says) {
      EXPECT_EQ(load.image.block_count(), 65535u);
    }
  }
}

TEST_F(FirmwareFile, ChecksInMemoryAgreeWithTheLoad) {
  // The same bytes give the same outcome whether they come from a file or from memory.
  const Bytes files[] = {firmware_file(3), debug_file(300), Bytes(9, 0), Bytes{}};
  // A normal image, a debug image with a partly filled last block, nine bytes that are too few for
  // a header, and nothing at all.
  for (const Bytes& f : files) {
    SCOPED_TRACE(f.size());
    const std::string path = write("same.vfw", f);
    const FirmwareLoad load = firmware_load(path);
    FirmwareImage image = firmware_image_of(f);
    std::string error;
    // The path is passed just to begin the error text, so that the two messages can be compared
    // whole.
    EXPECT_EQ(firmware_check(image, path, &error), load.result);
    EXPECT_EQ(error, load.error);
    if (load.result == 0) {
      // Equal bytes mean that the check in memory pads the image exactly as the load does.
      EXPECT_EQ(image.bytes, load.image.bytes);
    }
  }
}

}  // namespace
