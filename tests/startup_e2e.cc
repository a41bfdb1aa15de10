#include <gtest/gtest.h>

#include "e2e_support.h"

TEST(StartupE2E, VersionPrintsAndEndsWithOne) {
  e2e::result r = e2e::run({KEYTIMER_BIN, "-version"});
  EXPECT_EQ("Version no. = 1.26\n", r.out);
  EXPECT_EQ("", r.err);
  EXPECT_EQ(1, r.status);
}
