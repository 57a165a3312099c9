/*
 * Lets GoogleTest take its flags, then returns the tests' result.
 */
#include <gtest/gtest.h>

#include "logging/log.hpp"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
