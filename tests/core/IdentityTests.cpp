#include <mxo_core/support/Identity.h>

#include <gtest/gtest.h>

namespace mxo
{

TEST (Identity, OnlyStrictDashedUuidsPassAndComeBackInLowerCase)
{
    const struct { const char* text; const char* expected; } cases[] = {
        { "3f2504e0-4f89-41d3-9a0c-0305e82c3301", "3f2504e0-4f89-41d3-9a0c-0305e82c3301" },
        { "3F2504E0-4F89-41D3-9A0C-0305E82C3301", "3f2504e0-4f89-41d3-9a0c-0305e82c3301" },
        { "00000000-0000-0000-0000-000000000000", nullptr },
        { "3f2504e04f8941d39a0c0305e82c3301", nullptr },
        { "{3f2504e0-4f89-41d3-9a0c-0305e82c3301}", nullptr },
        { "3f2504e0-4f89-41d3-9a0c-0305e82c330", nullptr },
        { "3f2504e0-4f89-41d3-9a0c-0305e82c33011", nullptr },
        { "3f2504e0_4f89-41d3-9a0c-0305e82c3301", nullptr },
        { "3f2504e0-4f89-41d3-9a0c-0305e82c33g1", nullptr },
        { "../../../../etc/passwd-0000-0000-0000", nullptr },
        { " 3f2504e0-4f89-41d3-9a0c-0305e82c3301", nullptr },
        { "", nullptr },
        { "not a uuid at all", nullptr },
    };
    for (const auto& c : cases)
    {
        const auto result = strictIdentity (c.text);
        if (c.expected == nullptr)
            EXPECT_FALSE (result.has_value()) << c.text;
        else
            EXPECT_EQ (result, std::optional<juce::String> (c.expected)) << c.text;
    }

    const auto fresh = newIdentity();
    EXPECT_EQ (strictIdentity (fresh), std::optional<juce::String> (fresh));
    EXPECT_NE (newIdentity(), fresh);
}

} // namespace mxo
