// The reader of VST3 module information files (moduleinfo.json, JSON5) in plug-in bundles.
#include "FuzzSupport.h"

#include <mxo_hosting/ModuleInfo.h>

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    static const juce::File bundle ("/nonexistent/Some.vst3");

    const auto descriptions = mxo::moduleInfo::parse (std::string_view (reinterpret_cast<const char*> (data), size), bundle);
    if (! descriptions)
        return 0;

    // What the catalogue lists is what JUCE would list: audio classes with an id, each name once.
    juce::StringArray names;
    for (const auto& d : *descriptions)
    {
        mxo::fuzz::require (d.uniqueId != 0, "no class without an id");
        mxo::fuzz::require (d.pluginFormatName == "VST3" && d.fileOrIdentifier == bundle.getFullPathName(),
                            "descriptions name the format and the bundle");
        mxo::fuzz::require (d.numInputChannels == 0 && d.numOutputChannels == 0, "channel counts unknown");
        mxo::fuzz::require (! names.contains (d.name, true), "each name once, in any case");
        mxo::fuzz::require (d.isInstrument == d.category.containsIgnoreCase ("Instrument"),
                            "instruments by their category");
        names.add (d.name);
    }

    return 0;
}
