#include <gtest/gtest.h>
#include "kdouble.h"
TEST(Placeholder, Builds) { kd_reset(); EXPECT_EQ(0, kd_load_driver(L"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\nexrapol")); }
