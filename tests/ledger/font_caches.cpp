// Cairo and fontconfig keep their font caches for the life of the process, which is right for
// a program and looks like a leak to LeakSanitizer at the end of a test run. After the last
// test of this program they are handed back, so a real leak in the report's code still shows.
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

namespace {

class FontCaches : public ::testing::Environment {
 public:
  void TearDown() override {
    cairo_debug_reset_static_data();
    FcFini();
  }
};

const auto* const kFontCaches = ::testing::AddGlobalTestEnvironment(new FontCaches);

}  // namespace
