#include "model/VersionCompare.h"

#include <gtest/gtest.h>

namespace korvel {
namespace {

struct VersionCase {
    const char* a;
    const char* b;
    int answer;
};

TEST(VersionCompare, ComparesComponentByComponentUntilEitherTextRunsOut) {
    const VersionCase cases[] = {
        {"1.2.3.4", "1.2.3.5", -1},
        {"1.2.3.4", "1.2.3.4", 0},
        {"1.10", "1.9", 1},  // numbers, not text
        {"01.2", "1.2", 0},
        {"2", "1.9.9", 1},
        {"1.0", "1.0.1", 0},      // A runs out first
        {"1.2.3.4", "1.2.3", 0},  // B runs out first
        {"3.1.1.4", "3.1.2", -1},
        {"0.0.0.0", "3.1.1.4", -1},  // a missing installed file is older than any published version
        {"0.0.0.0", "0.0.0.0", 0},
        {"", "1.0", -1},  // empty counts as -1
        {"", "", 0},
        {"0.0.0.0", "", 1},
        {"1.a", "1.0", -1},
        {"1.x.5", "1.y.6", -1},               // the two non-numbers tie, the third component decides
        {"1..2", "1.0.2", -1},                // the empty second component counts as -1
        {"1.2.", "1.2", 0},                   // both run out together
        {"5, 1, 2600, 0", "5.1.2600.0", -1},  // A's only component is not a number
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CompareVersions(c.a, c.b), c.answer) << '"' << c.a << "\" vs \"" << c.b << '"';
        // The order of the arguments only turns the answer round.
        EXPECT_EQ(CompareVersions(c.b, c.a), -c.answer) << '"' << c.b << "\" vs \"" << c.a << '"';
    }
}

TEST(VersionCompare, AComponentIsANumberOnlyAsDecimalDigitsWithinSigned32Bits) {
    const VersionCase cases[] = {
        {"2147483647", "2147483646", 1},  // the largest number still counts
        {"2147483648", "0", -1},          // one more is not a number
        {"99999999999999999999", "0", -1},
        {"000000000000000000007", "7", 0},  // leading zeros do not make it large
        {"+1", "0", -1},                    // signs and blanks are no part of a number
        {"-1", "0", -1},
        {" 1", "0", -1},
        {"1 ", "0", -1},
        {"0x10", "0", -1},
        {"1.2147483648", "1.-5", 0},  // both not numbers: a tie
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CompareVersions(c.a, c.b), c.answer) << '"' << c.a << "\" vs \"" << c.b << '"';
    }
}

}  // namespace
}  // namespace korvel
