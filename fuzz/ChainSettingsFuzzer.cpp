// The chain settings reader on the "chain" of a message (or on the message itself).
#include "FuzzSupport.h"

#include <mxo_dsp/ChainSettingsJson.h>

using namespace mxo;

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    const auto message = protocol::decode (data, size);
    if (! message)
        return 0;

    const auto* object = message->getDynamicObject();
    const auto& chain = object->hasProperty ("chain") ? (*message)["chain"] : *message;

    if (const auto* bands = chain["bands"].getArray())
        for (const auto& band : *bands)
        {
            ChainSettings holder;
            holder.bands[0] = eqBandFromVar (band);
            fuzz::require (holder.sanitised().bands[0] == holder.bands[0], "a read band is limited");
        }

    ChainSettings settings;
    if (fromVar (chain, settings).failed())
        return 0;

    fuzz::require (settings == settings.sanitised(), "a read chain is sanitised");

    ChainSettings again;
    fuzz::require (fromVar (toVar (settings), again).wasOk() && again == settings, "a chain survives its writer");
    return 0;
}
