/*
 * Asks the plug-in for its version twice, through request() with null arguments and through
 * executeJson with an empty object, and expects the same answer text.
 */
#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace Vetra::Test {
namespace {

TEST(PluginSmoke, VersionThroughBothEntryPoints) {
  ScopedHome home;
  bool ok = false;
  EXPECT_EQ(request(R"({"method":"version","args":null})", &ok),
            R"({"data":"1.0.0","error":null})");
  EXPECT_TRUE(ok);
  std::string answer;
  EXPECT_TRUE(plugin().executeJson(R"({"method":"version","args":{}})", answer));
  EXPECT_EQ(answer, R"({"data":"1.0.0","error":null})");
}

}  // namespace
}  // namespace Vetra::Test
