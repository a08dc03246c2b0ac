// The entry point of every test program: the change guard goes in before
// any test runs, so no test can move or remove anything outside its
// temporary folders, whatever the code under test gets wrong.
#include <gtest/gtest.h>

#include "testutil.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  coralvane::testing::InstallTestChangeGuard();
  return RUN_ALL_TESTS();
}
