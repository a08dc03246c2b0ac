// One GoogleTest test, built for Windows and run under wine: proves the
// cross-built GoogleTest and GoogleMock, and test discovery through the
// emulator.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(WindowsSmoke, GoogleTestAndGoogleMockWork) {
  std::vector<std::string> tables{"wp_posts", "wp_options"};
  EXPECT_THAT(tables, ::testing::ElementsAre("wp_posts", ::testing::StartsWith("wp_o")));
  EXPECT_EQ(std::string("C:\\sites").size(), 8u);
}
