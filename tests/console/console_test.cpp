#include "console/console.h"

#include <gtest/gtest.h>

#include "tests/support/fake_terminal.h"

TEST(Console, Placeholder) { ResetScreen(); EXPECT_EQ(Screen().cursor_x, 1); }
