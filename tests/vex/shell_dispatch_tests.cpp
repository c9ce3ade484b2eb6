// SPDX-License-Identifier: MIT
// The dispatcher acts on the argument it is handed, whatever the line
// executor's own argument state holds: the value, the number, whether one
// was given and the string each reach the command's row.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "vex/shell/settings.h"

namespace {

struct DispatchCase {
    const char* label;
    const char* keyword;
    CommandArgument argument;
    const char* printed;
    std::int16_t Settings::*field;  // the setting the command leaves at `expected`
    std::int16_t expected;
};

class Dispatch : public testing::TestWithParam<DispatchCase> {
protected:
    void SetUp() override {
        settings = Settings{};
        settings.cylinder = 12;
        // The line executor's state says the opposite of every argument
        // handed over: a command that read it would act on it instead.
        value = 99;
        number = 99;
        value_given = true;
        string_given = true;
    }
    void TearDown() override {
        value = 0;
        number = 0;
        value_given = false;
        string_given = false;
    }
};

TEST_P(Dispatch, ActsOnTheArgumentItIsHanded) {
    const DispatchCase& c = GetParam();
    testing::internal::CaptureStdout();
    dispatch(c.keyword, c.argument);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_EQ(settings.*c.field, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, Dispatch,
    testing::Values(
        // c takes the 32-bit number, cyl the 16-bit value.
        DispatchCase{"NumberSetsTheCylinder",
                     "c",
                     {.value = 5, .number = 300, .value_given = true},
                     "",
                     &Settings::cylinder,
                     300},
        DispatchCase{"ValueSetsTheCylinders",
                     "cyl",
                     {.value = 7, .number = 300, .value_given = true},
                     "",
                     &Settings::cylinders,
                     7},
        DispatchCase{"NoValueShows", "c", {.value = 5, .number = 300}, "Cylinder:  12\n", &Settings::cylinder, 12},
        DispatchCase{"RefusedSilently", "d", {.value = 4, .value_given = true}, "", &Settings::drive, 0},
        DispatchCase{"RefusedAloud",
                     "i",
                     {.value = 32, .value_given = true},
                     "Illegal Interleave Factor\n",
                     &Settings::interleave,
                     11},
        DispatchCase{"NoKeyword",
                     "zz",
                     {.value = 5, .value_given = true},
                     "Un-recognized Keyword: zz\n",
                     &Settings::cylinder,
                     12}),
    [](const testing::TestParamInfo<DispatchCase>& info) { return std::string(info.param.label); });

TEST_F(Dispatch, TitleTakesTheStringHandedOver) {
    dispatch("title", {.string_given = true, .string = "drive 7"});
    EXPECT_STREQ(settings.title, "drive 7");
    // Without a string given the title is shown, not set.
    testing::internal::CaptureStdout();
    dispatch("title", {.string = "other"});
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "drive 7");
    EXPECT_STREQ(settings.title, "drive 7");
}

}  // namespace
