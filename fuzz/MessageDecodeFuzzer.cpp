// Decoding of whatever bytes a peer sends, then every message reader on the decoded message.
#include "FuzzSupport.h"

#include <mxo_core/protocol/Messages.h>
#include <mxo_core/protocol/PluginReports.h>

using namespace mxo;
using namespace mxo::protocol;

namespace
{
    // Each reader refuses a message of another type at once, so every reader runs on every message
    // and the one whose type matches reads it in full.
    void readEveryWay (const juce::var& message)
    {
        Hello hello;
        Welcome welcome;
        TrackInfo track;
        StateReport state;
        AnalysisSnapshot analysis;
        std::vector<float> levels;
        bool enabled = false;
        Apply apply;
        PluginApply pluginApply;
        juce::String requestId, pluginId;
        std::vector<HostedPluginState> plugins;
        std::vector<ParameterInfo> parameters;
        PluginValues values;

        parseHello (message, hello);
        parseWelcome (message, welcome);
        parseTrack (message, track);
        parseState (message, state);
        parseAnalysis (message, analysis);
        fuzz::require (parseSpectrum (message, levels).failed() || levels.size() == (size_t) spectrumLevelCount,
                       "a read spectrum has 128 levels");
        parseSubscribeSpectrum (message, enabled);
        parseApply (message, apply);
        parsePluginApply (message, pluginApply);
        parseEndAudition (message, requestId);
        parsePlugins (message, plugins);
        parsePluginParameters (message, pluginId, parameters);
        parsePluginValues (message, values);
    }
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    const auto message = decode (data, size);
    if (! message)
        return 0;

    fuzz::require (size <= maxMessageBytes, "nothing longer than the limit decodes");
    fuzz::require (message->getDynamicObject() != nullptr && (*message)["type"].toString().isNotEmpty(),
                   "a decoded message is an object with a type");

    readEveryWay (*message);

    // What decodes can be sent on: its encoding, when within the limit, decodes again. (Its type
    // may not come back letter for letter: JUCE writes a non-finite number as null, and reads the
    // two halves of an escaped surrogate pair as two characters.)
    if (const auto bytes = encode (*message); bytes && (*message)["type"].isString())
    {
        const auto again = decode (bytes->getData(), bytes->getSize());
        fuzz::require (again.has_value(), "a re-encoded message decodes");
    }

    return 0;
}
