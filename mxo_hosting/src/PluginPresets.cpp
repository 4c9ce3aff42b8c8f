#include <mxo_hosting/PluginPresets.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace mxo::pluginPresets
{
namespace
{
    // The ".vstpreset" layout: "VST3", a version, a 32-character class id, then the 64-bit offset
    // of the chunk list; the list is "List", a 32-bit entry count and entries of a chunk id, a
    // 64-bit offset and a 64-bit size. Every number little-endian.
    constexpr size_t headerBytes = 48;
    constexpr size_t listOffsetAt = 40;
    constexpr size_t listHeadBytes = 8;
    constexpr size_t entryBytes = 20;

    std::uint64_t readLittleEndian (const std::uint8_t* bytes, size_t count) noexcept
    {
        std::uint64_t value = 0;
        for (size_t i = count; i > 0; --i)
            value = (value << 8) | static_cast<std::uint64_t> (bytes[i - 1]);
        return value;
    }

    bool hasId (const std::uint8_t* bytes, const char* id) noexcept
    {
        return std::memcmp (bytes, id, 4) == 0;
    }

    // A legalised maker or plug-in name names a folder of its own only when it is not empty and
    // does not step to the folder itself or its parent.
    bool namesAFolderOfItsOwn (const juce::String& legalName)
    {
        return legalName.isNotEmpty() && legalName != "." && legalName != "..";
    }

    // The child by its literal name: getChildFile would take a leading "~" for the home folder.
    juce::File literalChild (const juce::File& folder, const juce::String& name)
    {
        return juce::File (folder.getFullPathName() + juce::File::getSeparatorString() + name);
    }

    void addPrograms (juce::AudioPluginInstance& instance, std::vector<Preset>& presets)
    {
        const auto count = instance.getNumPrograms();
        if (count < 2)
            return;

        juce::StringArray names;
        for (auto index = 0; index < count; ++index)
        {
            const auto name = instance.getProgramName (index).trim();
            if (name.isEmpty())
                return; // an unnamed program could not be asked for by name
            names.add (name);
        }

        for (auto index = 0; index < count && presets.size() < maxPresets; ++index)
            presets.push_back ({ names[index], index, {} });
    }

    void addFiles (juce::AudioPluginInstance& instance, const juce::Array<juce::File>& roots, std::vector<Preset>& presets)
    {
        if (presets.size() >= maxPresets)
            return;

        const auto description = instance.getPluginDescription();
        const auto maker = juce::File::createLegalFileName (description.manufacturerName);
        const auto name = juce::File::createLegalFileName (description.name);
        if (! namesAFolderOfItsOwn (maker) || ! namesAFolderOfItsOwn (name))
            return;

        const auto pattern = description.pluginFormatName == "AudioUnit" ? "*.aupreset" : "*.vstpreset";
        for (const auto& root : roots)
        {
            const auto folder = literalChild (literalChild (root, maker), name);
            if (! folder.isDirectory())
                continue;

            auto files = folder.findChildFiles (juce::File::findFiles, true, pattern, juce::File::FollowSymlinks::noCycles);
            std::sort (files.begin(), files.end(),
                       [] (const juce::File& a, const juce::File& b) { return a.getFullPathName().compare (b.getFullPathName()) < 0; });

            for (const auto& file : files)
            {
                if (presets.size() >= maxPresets)
                    return;
                presets.push_back ({ file.getFileNameWithoutExtension(), -1, file });
            }
        }
    }

    // The whole file, unless it cannot be read, is empty or is too large to be a preset.
    bool readPresetFile (const juce::File& file, juce::MemoryBlock& bytes)
    {
        juce::FileInputStream stream (file);
        if (! stream.openedOk() || stream.getTotalLength() > maxPresetFileBytes)
            return false;

        // Read one byte past the limit, so that a file that grew since its length was taken is
        // still refused.
        stream.readIntoMemoryBlock (bytes, maxPresetFileBytes + 1);
        return ! bytes.isEmpty() && (juce::int64) bytes.getSize() <= maxPresetFileBytes;
    }
} // namespace

juce::Array<juce::File> defaultRoots()
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
#if JUCE_MAC
    return { home.getChildFile ("Library/Audio/Presets"), juce::File ("/Library/Audio/Presets") };
#else
    return { home.getChildFile (".vst3/presets"), juce::File ("/usr/share/vst3/presets"), juce::File ("/usr/local/share/vst3/presets") };
#endif
}

std::vector<Preset> build (juce::AudioPluginInstance& instance, const juce::Array<juce::File>& roots)
{
    std::vector<Preset> presets;
    addPrograms (instance, presets);
    addFiles (instance, roots, presets);
    return presets;
}

std::optional<juce::MemoryBlock> stateFromVstPreset (const void* data, size_t size)
{
    // Every offset and size is checked against the bytes that remain after it, never by adding
    // it to something: the numbers come from the file and may be anything.
    if (data == nullptr || size < headerBytes)
        return std::nullopt;

    const auto* bytes = static_cast<const std::uint8_t*> (data);
    if (! hasId (bytes, "VST3"))
        return std::nullopt;

    const auto listOffset = readLittleEndian (bytes + listOffsetAt, 8);
    if (listOffset > size || size - listOffset < listHeadBytes || ! hasId (bytes + listOffset, "List"))
        return std::nullopt;

    const auto count = readLittleEndian (bytes + listOffset + 4, 4);
    const auto entriesAt = (size_t) listOffset + listHeadBytes;
    if (count > (size - entriesAt) / entryBytes)
        return std::nullopt;

    juce::XmlElement state ("VST3PluginState");
    for (size_t i = 0; i < count; ++i)
    {
        const auto* entry = bytes + entriesAt + i * entryBytes;
        const auto offset = readLittleEndian (entry + 4, 8);
        const auto chunkSize = readLittleEndian (entry + 12, 8);
        if (offset > size || chunkSize > size - offset)
            return std::nullopt;

        const char* element = hasId (entry, "Comp")   ? "IComponent"
                              : hasId (entry, "Cont") ? "IEditController"
                                                      : nullptr;
        if (element == nullptr)
            continue; // program lists, meta information and what later versions add

        const juce::MemoryBlock chunk (bytes + offset, (size_t) chunkSize);
        state.createNewChildElement (element)->addTextElement (chunk.toBase64Encoding());
    }

    if (state.getNumChildElements() == 0)
        return std::nullopt;

    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (state, block);
    if (block.isEmpty())
        return std::nullopt;
    return block;
}

bool apply (juce::AudioPluginInstance& instance, const Preset& preset)
{
    if (preset.program >= 0)
    {
        instance.setCurrentProgram (preset.program);
        return true;
    }

    juce::MemoryBlock bytes;
    if (! readPresetFile (preset.file, bytes))
        return false;

    if (preset.file.hasFileExtension ("aupreset"))
    {
        instance.setStateInformation (bytes.getData(), (int) bytes.getSize());
        return true;
    }

    const auto state = stateFromVstPreset (bytes.getData(), bytes.getSize());
    if (! state)
        return false;

    instance.setStateInformation (state->getData(), (int) state->getSize());
    return true;
}

} // namespace mxo::pluginPresets
