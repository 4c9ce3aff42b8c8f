// The settings readers of "apply", "state" and "applyPlugins".
#include "FuzzSupport.h"

#include <mxo_core/protocol/Messages.h>

using namespace mxo;
using namespace mxo::protocol;

namespace
{
    void requireLimited (const MidiSettings& m)
    {
        fuzz::require (m.transposeSemitones >= -24 && m.transposeSemitones <= 24, "transpose within -24..24");
        // A NaN makes both comparisons false, so the float conditions here also exclude it.
        fuzz::require (m.velocityScale >= 0.0f && m.velocityScale <= 2.0f, "velocity scale within 0..2");
        fuzz::require (m.velocityOffset >= -64 && m.velocityOffset <= 64, "velocity offset within -64..64");
        fuzz::require (m.velocityCompression >= 0.0f && m.velocityCompression <= 1.0f, "compression within 0..1");
        fuzz::require (m.velocityCentre >= 1 && m.velocityCentre <= 127, "centre within 1..127");
        fuzz::require (m.velocityHumanise >= 0.0f && m.velocityHumanise <= 1.0f, "humanise within 0..1");
        // A set of values rather than a range: 12 lies between 8 and 16 but does not pass.
        fuzz::require (m.quantiseDivision == 0 || m.quantiseDivision == 4 || m.quantiseDivision == 8
                           || m.quantiseDivision == 16 || m.quantiseDivision == 32,
                       "quantise division 0, 4, 8, 16 or 32");
        fuzz::require (m.quantiseStrength >= 0.0f && m.quantiseStrength <= 1.0f, "quantise strength within 0..1");
    }

    // A chain and notes may both be present, and then both are checked; settings with neither do
    // not pass.
    void requireReadable (const FenloSettings& settings)
    {
        fuzz::require (settings.chain.has_value() || settings.midi.has_value(), "settings hold a chain or notes");
        if (settings.midi)
            requireLimited (*settings.midi);
        // Equality with its own sanitised form means that sanitising the chain again would change
        // nothing.
        if (settings.chain)
            fuzz::require (*settings.chain == settings.chain->sanitised(), "a read chain is sanitised");
    }
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    // One decoded message is offered to the three readers in turn, and a refusal by one does not
    // stop the next.
    const auto message = decode (data, size);
    if (! message)
        return 0;

    // What a reader accepts survives its builder and a second read unchanged.
    if (Apply apply; parseApply (*message, apply).wasOk())
    {
        fuzz::require (apply.requestId.isNotEmpty(), "an apply has a request id");
        requireReadable (apply.settings);
        // The second read fills a fresh object, so a member that the builder left out can't match
        // through a value kept from the first read.
        Apply again;
        fuzz::require (parseApply (makeApply (apply), again).wasOk() && again == apply, "an apply survives its builder");
    }

    if (StateReport state; parseState (*message, state).wasOk())
    {
        // No request id is required here, unlike for the other two: Fenlo MIDI reports the user's
        // own changes with an empty one.
        requireReadable (state.settings);
        StateReport again;
        fuzz::require (parseState (makeState (state), again).wasOk() && again == state, "a state survives its builder");
    }

    if (PluginApply apply; parsePluginApply (*message, apply).wasOk())
    {
        fuzz::require (apply.requestId.isNotEmpty(), "an applyPlugins has a request id");
        // An empty list of changes, or a change without parameters, passes. An index has only a
        // lower bound here, as the message alone doesn't tell how many parameters a plug-in has.
        for (const auto& change : apply.changes)
            for (const auto& p : change.parameters)
                fuzz::require (p.index >= 0, "no negative parameter index");
        PluginApply again;
        fuzz::require (parsePluginApply (makePluginApply (apply), again).wasOk() && again == apply,
                       "an applyPlugins survives its builder");
    }

    return 0;
}
