#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>
#include <vector>

namespace mxo::pluginPresets
{

/** One preset a hosted plug-in offers: one of its programs, or a preset file. */
struct Preset
{
    juce::String name;
    int program = -1; // the plug-in's program index, or -1 for a file
    juce::File file;  // empty for a program
};

/** A slot offers at most this many presets. */
constexpr size_t maxPresets = 200;

/** A preset file larger than this is not read. */
constexpr juce::int64 maxPresetFileBytes = 64 * 1024 * 1024;

/** The folders below which preset files are looked for, in order: on macOS the user's and the
    system's Library/Audio/Presets; elsewhere the platform's VST3 preset folders
    (~/.vst3/presets, /usr/share/vst3/presets, /usr/local/share/vst3/presets). */
juce::Array<juce::File> defaultRoots();

/** The presets of a newly created instance: its programs (when it has at least two and every
    one has a name), then the preset files in root / maker / name, at most maxPresets. */
std::vector<Preset> build (juce::AudioPluginInstance& instance, const juce::Array<juce::File>& roots);

/** A ".vstpreset" file's bytes converted into the state JUCE's VST3 hosting reads, or nothing
    when the bytes are not a well-formed preset. The bytes are outside input. */
std::optional<juce::MemoryBlock> stateFromVstPreset (const void* data, size_t size);

/** Loads one preset into the instance; false when nothing was applied. */
bool apply (juce::AudioPluginInstance& instance, const Preset& preset);

} // namespace mxo::pluginPresets
