// GoogleTest fixture for system tests. Every test case of an executable registered with
// rkoss_add_system_test runs in a sandbox of its own, so the fixture only makes sure it is
// in one and gives each case a clean journal and no faults.
#pragma once

#include <gtest/gtest.h>

#include "testbed/testbed.h"

namespace testbed {

class Test : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(inside()) << "system tests run inside the simulated server: use ctest, or "
                                 "testbed/run --layer BUILD/testbed/layer -- TEST_PROGRAM";
        clear_faults();
        clear_journal();
    }
};

}  // namespace testbed
