/*
 * Reads XML from a binary chunk of magic number, little-endian text length and UTF-8 text,
 * returning null for whatever does not fit.
 */
#include <mxo_core/StateChunk.h>

#include <cstring>

namespace mxo
{

std::unique_ptr<juce::XmlElement> xmlFromStateChunk (const void* data, int sizeInBytes)
{
    constexpr juce::uint32 magic = 0x21324356;
    if (data == nullptr || sizeInBytes <= 8)
        return {};

    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != magic)
        return {};
    const auto stored = juce::ByteOrder::littleEndianInt (bytes + 4);
    if (stored == 0 || stored > (juce::uint32) std::numeric_limits<int>::max())
        return {};

    // The stored length is capped by what is there: 500 in a chunk of 108 bytes reads 100. A zero
    // byte ends the text earlier.
    auto length = juce::jmin ((size_t) stored, (size_t) sizeInBytes - 8);
    if (const auto* zero = static_cast<const char*> (std::memchr (bytes + 8, 0, length)))
        length = (size_t) (zero - (bytes + 8));
    if (length == 0 || ! juce::CharPointer_UTF8::isValidString (bytes + 8, (int) length))
        return {};

    return juce::parseXML (juce::String::fromUTF8 (bytes + 8, (int) length));
}

} // namespace mxo
