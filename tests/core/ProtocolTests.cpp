#include <mxo_core/Protocol.h>

#include <gtest/gtest.h>

namespace mxo::protocol
{
namespace
{
    juce::StringArray keysOf (const juce::var& object)
    {
        juce::StringArray keys;
        for (const auto& p : object.getDynamicObject()->getProperties())
            keys.add (p.name.toString());
        return keys;
    }
} // namespace

TEST (ProtocolEnvelope, WithTypeSetsTheMembersFirstAndTypeLast)
{
    const auto message = withType ("track", { { "trackName", "Kick" }, { "label", "" }, { "role", "kick" } });
    EXPECT_EQ (keysOf (message).joinIntoString (","), "trackName,label,role,type");
    EXPECT_EQ (message["type"].toString(), "track");
    EXPECT_EQ (juce::JSON::toString (withType ("bye"), true), "{\"type\": \"bye\"}");
}

TEST (ProtocolEnvelope, AnalysisMessageCarriesTheBodyThenType)
{
    AnalysisSnapshot s;
    s.loudness.rmsDbfs = -20.25f;
    const auto message = makeAnalysis (s);
    EXPECT_EQ (keysOf (message).joinIntoString (","), "analysis,type");
    EXPECT_EQ (message["type"].toString(), "analysis");
    EXPECT_EQ ((double) message["analysis"]["loudness"]["rmsDbfs"], -20.3);

    AnalysisSnapshot read;
    EXPECT_TRUE (AnalysisSnapshot::fromVar (message["analysis"], read).wasOk());
}

} // namespace mxo::protocol
