// The roads a table row must take (util/road_counts.hpp): each row of a
// differential table names the roads its case takes and the roads it must
// not take, and asserts them after the engine alone ran the case, so a
// fast road that silently stops being taken fails the row instead of only
// slowing a benchmark.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/road_counts.hpp"

namespace nivorel::testing_support {

struct Roads {
  std::vector<std::string> taken;      // each noted at least once
  std::vector<std::string> not_taken;  // none noted
};

// Checks the roads noted on this thread since the last
// util::road_counts::reset() against `roads`.
inline void expect_roads(const Roads& roads) {
  for (const std::string& tag : roads.taken) {
    EXPECT_NE(util::road_counts::taken(tag), 0u) << "road not taken: " << tag;
  }
  for (const std::string& tag : roads.not_taken) {
    EXPECT_EQ(util::road_counts::taken(tag), 0u) << "road taken: " << tag;
  }
}

}  // namespace nivorel::testing_support
