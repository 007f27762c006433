/*
 * Checks the string form of a new GUID: the braced, 38-character shape with upper-case hex digits.
 * It also checks that 1000 calls in a row give 1000 distinct values.
 */
#include "platform/Guid.h"

#include <gtest/gtest.h>

#include <set>

namespace velquon::platform {
namespace {

TEST(GuidTest, HasBracedUpperCaseRegistryForm) {
  const std::string shape = "{HHHHHHHH-HHHH-HHHH-HHHH-HHHHHHHHHHHH}";
  const std::string guid = NewGuidString();
  ASSERT_EQ(shape.size(), guid.size()) << guid;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const char c = guid[i];
    // Lower-case hex digits fail this check, so the test also pins the letter case.
    const bool upperHex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    EXPECT_TRUE(shape[i] == 'H' ? upperHex : c == shape[i]) << guid << " at " << i;
  }
}

TEST(GuidTest, EveryCallGivesANewValue) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) seen.insert(NewGuidString());
  EXPECT_EQ(1000u, seen.size());
}

}  // namespace
}  // namespace velquon::platform
