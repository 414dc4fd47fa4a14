// The simulator's twenty-sensor site (scenarios/site.json) and its plan (scenarios/site/), for
// the tests of the site job from the core and from the window. The test's target defines
// QV_SOURCE_DIR.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "sim/scenario.h"
#include "support/sim_stick.h"

namespace qv::test {

inline const std::string kScenarios = QV_SOURCE_DIR "/scenarios";
inline const std::string kSitePlan = kScenarios + "/site/plan.csv";

inline sim::Scenario site_scenario() {
  std::string error;
  const std::optional<sim::Scenario> s = sim::load_scenario(kScenarios + "/site.json", &error);
  EXPECT_TRUE(s) << error;
  return s ? *s : ready_scenario();
}

}  // namespace qv::test
