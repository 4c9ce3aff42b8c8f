#include <mxo_core/planner/MixPlan.h>
#include <mxo_core/support/AppConfig.h>
#include <mxo_core/support/Json.h>
#include <mxo_core/protocol/Messages.h>
#include <mxo_core/protocol/PluginReports.h>
#include <mxo_core/transport/SharedMemoryRing.h>

#include <mxo_dsp/ChainSettingsJson.h>

#include <gtest/gtest.h>

#include <functional>
#include <set>

// A fuzzer fed only invalid seeds exercises nothing but the first rejection: every committed seed
// must be a valid message of the current protocol (or a valid config.json) that its target's
// readers accept in full.
namespace mxo::protocol
{
namespace
{
    juce::Array<juce::File> seedsOf (const char* target)
    {
        return juce::File (MXO_FUZZ_CORPUS_DIR).getChildFile (target).findChildFiles (juce::File::findFiles, false);
    }

    // The seed writer names so the inputs that once broke a reader and must be rejected.
    bool isRejectedSeed (const juce::File& seed)
    {
        return seed.getFileName().startsWith ("rejected-");
    }

    std::optional<juce::var> decodeFile (const juce::File& file)
    {
        juce::MemoryBlock bytes;
        if (! file.loadFileAsData (bytes))
            return std::nullopt;
        return decode (bytes.getData(), bytes.getSize());
    }

    juce::Result readByType (const juce::var& message)
    {
        const auto type = message["type"].toString();
        const std::map<juce::String, std::function<juce::Result()>> readers {
            { "hello", [&] { Hello h; return parseHello (message, h); } },
            { "welcome", [&] { Welcome w; return parseWelcome (message, w); } },
            { "track", [&] { TrackInfo t; return parseTrack (message, t); } },
            { "state", [&] { StateReport s; return parseState (message, s); } },
            { "analysis", [&] { AnalysisSnapshot a; return parseAnalysis (message, a); } },
            { "spectrum", [&] { std::vector<float> l; return parseSpectrum (message, l); } },
            { "subscribeSpectrum", [&] { bool e; return parseSubscribeSpectrum (message, e); } },
            { "apply", [&] { Apply a; return parseApply (message, a); } },
            { "applyPlugins", [&] { PluginApply a; return parsePluginApply (message, a); } },
            { "endAudition", [&] { juce::String r; return parseEndAudition (message, r); } },
            { "plugins", [&] { std::vector<HostedPluginState> p; return parsePlugins (message, p); } },
            { "pluginParameters", [&] { juce::String id; std::vector<ParameterInfo> p; return parsePluginParameters (message, id, p); } },
            { "pluginValues", [&] { PluginValues v; return parsePluginValues (message, v); } },
            { "bye", [&] { return expectType (message, "bye"); } },
            { "duplicateId", [&] { return expectType (message, "duplicateId"); } },
            { "requestAnalysis", [&] { return expectType (message, "requestAnalysis"); } },
        };
        const auto reader = readers.find (type);
        return reader == readers.end() ? juce::Result::fail ("no reader for " + type) : reader->second();
    }
} // namespace

TEST (FuzzCorpus, EverySeedIsAValidMessageOfItsTarget)
{
    for (const auto* target : { "message_decode", "apply_reader", "chain_settings", "analysis_snapshot", "plugin_reports" })
    {
        const auto seeds = seedsOf (target);
        EXPECT_GE (seeds.size(), 2) << target;
        for (const auto& seed : seeds)
        {
            const auto message = decodeFile (seed);
            ASSERT_TRUE (message.has_value()) << seed.getFullPathName();
            const auto read = readByType (*message);
            EXPECT_TRUE (read.wasOk()) << seed.getFullPathName() << ": " << read.getErrorMessage();
        }
    }

    juce::StringArray types;
    for (const auto& seed : seedsOf ("message_decode"))
        types.add ((*decodeFile (seed))["type"].toString());
    types.sort (false);
    EXPECT_EQ (types.joinIntoString (","), "analysis,apply,applyPlugins,bye,duplicateId,endAudition,hello,pluginParameters,"
                                           "pluginValues,plugins,requestAnalysis,spectrum,state,subscribeSpectrum,track,welcome")
        << "one seed of every message type";
}

TEST (FuzzCorpus, EveryPlanSeedReadsAndTheSeedsHoldEveryMoveKind)
{
    std::set<MoveType> kinds;
    for (const auto& seed : seedsOf ("mix_plan"))
    {
        const auto input = json::parse (seed.loadFileAsString());
        ASSERT_TRUE (input.has_value()) << seed.getFullPathName();
        MixPlan plan;
        EXPECT_EQ (MixPlan::parse (*input, plan), "") << seed.getFullPathName();
        for (const auto& move : plan.moves)
            kinds.insert (move.type);
    }
    EXPECT_EQ (kinds.size(), (size_t) numMoveTypes);
}

TEST (FuzzCorpus, EveryConfigSeedIsValid)
{
    const auto seeds = seedsOf ("app_config");
    int valid = 0;
    for (const auto& seed : seeds)
    {
        if (isRejectedSeed (seed))
            continue;
        juce::String error;
        parseAppConfig (seed.loadFileAsString(), error);
        EXPECT_EQ (error, "") << seed.getFullPathName();
        ++valid;
    }
    EXPECT_GE (valid, 2);
}

// Inputs that once broke the reader's promises stay in the corpus, and stay rejected.
TEST (FuzzCorpus, RejectedConfigSeedsGiveTheDefaults)
{
    int rejected = 0;
    for (const auto& seed : seedsOf ("app_config"))
    {
        if (! isRejectedSeed (seed))
            continue;
        juce::String error;
        EXPECT_EQ (parseAppConfig (seed.loadFileAsString(), error), AppConfig {}) << seed.getFullPathName();
        EXPECT_NE (error, "") << seed.getFullPathName();
        ++rejected;
    }
    EXPECT_GE (rejected, 1);
}

TEST (FuzzCorpus, EveryRingSeedHoldsOnlyMessagesItsReadersAccept)
{
    const auto seeds = seedsOf ("shared_memory_ring");
    EXPECT_GE (seeds.size(), 2);
    for (const auto& seed : seeds)
    {
        SCOPED_TRACE (seed.getFileName());
        juce::MemoryBlock bytes;
        ASSERT_TRUE (seed.loadFileAsData (bytes));
        ASSERT_GE (bytes.getSize(), 8u);

        // Laid out as the fuzz target lays them: positions, then the waiting bytes.
        constexpr auto capacity = SharedMemoryRing::capacity;
        alignas (16) std::uint32_t control[4] = { capacity, 0, 0, 0 };
        std::memcpy (&control[1], bytes.getData(), 4);
        std::memcpy (&control[2], static_cast<const char*> (bytes.getData()) + 4, 4);
        std::vector<unsigned char> area (capacity);
        for (size_t i = 8; i < bytes.getSize(); ++i)
            area[(control[2] + i - 8) & (capacity - 1)] = static_cast<const unsigned char*> (bytes.getData())[i];
        EXPECT_EQ (control[1] - control[2], bytes.getSize() - 8);

        SharedMemoryRing ring (control, area.data());
        std::vector<unsigned char> scratch;
        std::size_t size = 0;
        int records = 0;
        while (ring.read (scratch, size) == SharedMemoryRing::ReadResult::record)
        {
            const auto message = decode (scratch.data(), size);
            ASSERT_TRUE (message.has_value());
            EXPECT_TRUE (readByType (*message).wasOk());
            ++records;
        }
        EXPECT_GE (records, 1);
        EXPECT_EQ (ring.waitingBytes(), 0u);
    }
}

} // namespace mxo::protocol
