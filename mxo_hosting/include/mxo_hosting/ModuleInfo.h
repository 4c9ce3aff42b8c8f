#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>
#include <string_view>
#include <vector>

/** The module information a VST3 bundle may carry (moduleinfo.json, JSON5), read without loading
    the bundle's code: the descriptions JUCE's VST3 format would make of its audio classes. The
    file is outside input: its size is bounded and every field is checked. */
namespace mxo::moduleInfo
{

/** Larger files are not read: real ones are a few kilobytes. */
inline constexpr juce::int64 maxBytes = 1 << 20;

/** The first of "Contents/Resources/moduleinfo.json" and "Contents/moduleinfo.json" inside the
    bundle that exists as a file; a File() when there is none. */
juce::File find (const juce::File& bundle);

/** The descriptions of the audio classes in a module information text, as JUCE's VST3 format
    describes them from the loaded module (identifiers, name, maker, version, category,
    instrument flag; channel counts 0). nullopt when the text is no module information document. */
std::optional<std::vector<juce::PluginDescription>> parse (std::string_view text, const juce::File& bundle);

/** find() and parse() of the bundle's file; nullopt when there is none, it cannot be read, it is
    larger than maxBytes or parse() refuses it. */
std::optional<std::vector<juce::PluginDescription>> read (const juce::File& bundle);

} // namespace mxo::moduleInfo
