#include <mxo_hosting/ModuleInfo.h>

#include "Json5.h"

#include <array>
#include <cstdint>
#include <unordered_set>

namespace mxo::moduleInfo
{
namespace
{
    // The class categories of the VST3 SDK (kVstAudioEffectClass, kARAMainFactoryClass).
    const juce::String audioClassCategory ("Audio Module Class");
    const juce::String araFactoryCategory ("ARA Main Factory Class");

    // A string member; empty when it is missing or not a string.
    juce::String stringField (const juce::var& object, const char* name)
    {
        const auto& v = object.getProperty (name, {});
        return v.isString() ? v.toString() : juce::String();
    }

    // "CID": 32 hex digits, the 16 bytes of the class id in order (as a TUID holds them on
    // Linux and macOS).
    std::optional<std::array<std::uint8_t, 16>> classId (const juce::String& text)
    {
        if (text.length() != 32 || ! text.containsOnly ("0123456789abcdefABCDEF"))
            return std::nullopt;

        std::array<std::uint8_t, 16> bytes {};
        for (int i = 0; i < 16; ++i)
            bytes[(size_t) i] = (std::uint8_t) text.substring (i * 2, i * 2 + 2).getHexValue32();
        return bytes;
    }

    // JUCE's hash of a class id: value * 31 + each item, the items as uint32.
    template <typename Range>
    int hashOf (const Range& range) noexcept
    {
        std::uint32_t value = 0;
        for (const auto item : range)
            value = value * 31 + (std::uint32_t) item;
        return (int) value;
    }

    // A TUID is char[16]: JUCE's older hash takes each byte as a signed char.
    int deprecatedHash (const std::array<std::uint8_t, 16>& cid) noexcept
    {
        std::array<signed char, 16> chars {};
        for (size_t i = 0; i < cid.size(); ++i)
            chars[i] = (signed char) cid[i];
        return hashOf (chars);
    }

    // FUID's four longs: the big-endian words of the id's bytes.
    int uniqueHash (const std::array<std::uint8_t, 16>& cid) noexcept
    {
        std::array<std::uint32_t, 4> words {};
        for (size_t w = 0; w < 4; ++w)
            for (size_t b = 0; b < 4; ++b)
                words[w] = (words[w] << 8) | cid[w * 4 + b];
        return hashOf (words);
    }

    juce::String subCategories (const juce::var& info)
    {
        juce::StringArray parts;
        const auto list = info.getProperty ("Sub Categories", {});
        if (list.isArray())
            for (const auto& part : *list.getArray())
                if (part.isString())
                    parts.add (part.toString());
        return parts.joinIntoString ("|");
    }
} // namespace

juce::File find (const juce::File& bundle)
{
    for (const auto* path : { "Contents/Resources/moduleinfo.json", "Contents/moduleinfo.json" })
        if (const auto file = bundle.getChildFile (path); file.existsAsFile())
            return file;
    return {};
}

std::optional<std::vector<juce::PluginDescription>> parse (std::string_view text, const juce::File& bundle)
{
    const auto root = json5::parse (text);
    if (! root || ! root->isObject())
        return std::nullopt;

    const auto classList = root->getProperty ("Classes", {});
    const auto* classes = classList.getArray();
    if (classes == nullptr)
        return std::nullopt;

    const auto company = stringField (root->getProperty ("Factory Info", {}), "Vendor").trim();

    // JUCE pairs an audio class with the ARA factory class of the same name.
    std::unordered_set<juce::String> araNames;
    for (const auto& info : *classes)
        if (stringField (info, "Category") == araFactoryCategory)
            araNames.insert (stringField (info, "Name"));

    std::vector<juce::PluginDescription> descriptions;
    juce::StringArray foundNames;

    for (const auto& info : *classes)
    {
        if (stringField (info, "Category") != audioClassCategory)
            continue;

        // A class without a readable id could never be found again: it takes no name either.
        const auto cid = classId (stringField (info, "CID"));
        if (! cid)
            continue;

        const auto name = stringField (info, "Name").trim();
        if (foundNames.contains (name, true))
            continue;
        foundNames.add (name);

        juce::PluginDescription d;
        d.fileOrIdentifier = bundle.getFullPathName();
        d.lastFileModTime = bundle.getLastModificationTime();
        d.lastInfoUpdateTime = juce::Time::getCurrentTime();
        d.manufacturerName = company;
        d.name = name;
        d.descriptiveName = name;
        d.pluginFormatName = "VST3";
        d.numInputChannels = 0; // known only once the module is loaded
        d.numOutputChannels = 0;
        d.deprecatedUid = deprecatedHash (*cid);
        d.uniqueId = uniqueHash (*cid);

        d.version = stringField (info, "Version").trim();
        d.category = subCategories (info).trim();
        if (d.manufacturerName.trim().isEmpty())
            d.manufacturerName = stringField (info, "Vendor").trim();
        if (d.category.isEmpty())
            d.category = stringField (info, "Category").trim();
        d.isInstrument = d.category.containsIgnoreCase ("Instrument");
        d.hasARAExtension = araNames.count (name) > 0;

        // JUCE leaves out a class whose id hashes to 0, its name still taken.
        if (d.uniqueId != 0)
            descriptions.push_back (std::move (d));
    }

    return descriptions;
}

std::optional<std::vector<juce::PluginDescription>> read (const juce::File& bundle)
{
    const auto file = find (bundle);
    if (file == juce::File() || file.getSize() > maxBytes)
        return std::nullopt;

    juce::FileInputStream in (file);
    if (! in.openedOk())
        return std::nullopt;

    // One byte more than allowed tells a file that grew since its size was taken.
    juce::MemoryBlock bytes;
    in.readIntoMemoryBlock (bytes, (ssize_t) maxBytes + 1);
    if ((juce::int64) bytes.getSize() > maxBytes)
        return std::nullopt;

    return parse (std::string_view (static_cast<const char*> (bytes.getData()), bytes.getSize()), bundle);
}

} // namespace mxo::moduleInfo
