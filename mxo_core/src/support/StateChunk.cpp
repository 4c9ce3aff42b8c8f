/*
 * Reads XML out of a binary state chunk: a 4-byte magic, a 4-byte length, both little-endian, then
 * UTF-8 text. Checks run from the header inwards, and the first to fail sets the problem text and
 * returns null; on success the problem text is empty. A chunk shorter than its stored length is
 * still parsed if its text is readable.
 */
#include <mxo_core/support/StateChunk.h>

#include <cstring>

namespace mxo
{

std::unique_ptr<juce::XmlElement> xmlFromStateChunk (const void* data, int sizeInBytes, juce::String& problem)
{
    constexpr juce::uint32 magic = 0x21324356;
    problem.clear();
    if (data == nullptr || sizeInBytes <= 0)
    {
        problem = "the data is empty";
        return {};
    }
    // Eight bytes are the header alone, so at least one byte of text must follow.
    if (sizeInBytes <= 8)
    {
        problem = "the data is too short for a state chunk";
        return {};
    }

    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != magic)
    {
        problem = "the data is not a state chunk (wrong magic)";
        return {};
    }
    const auto stored = juce::ByteOrder::littleEndianInt (bytes + 4);
    if (stored == 0)
    {
        problem = "the stored length is zero";
        return {};
    }
    // The lengths are cast to int further down, so larger values are refused here.
    if (stored > (juce::uint32) std::numeric_limits<int>::max())
    {
        problem = "the stored length is beyond the data";
        return {};
    }

    const auto available = (size_t) sizeInBytes - 8;
    // With 108 bytes of data and a stored length of 200, 100 are available and 100 are read; a
    // stored length of 60 reads 60 and ignores the rest.
    auto length = juce::jmin ((size_t) stored, available);
    const auto* zero = static_cast<const char*> (std::memchr (bytes + 8, 0, length));
    if (zero != nullptr)
        length = (size_t) (zero - (bytes + 8));

    // A text that runs to the end of data shorter than its stored length was cut off: that is
    // the reason when it cannot be read, not what the cut left of it.
    const bool cutOff = zero == nullptr && (size_t) stored > available;
    const auto unreadable = [&] (const char* reason) {
        problem = cutOff ? "the data ends before its stored length (truncated)" : reason;
        return nullptr;
    };

    // Reached when the first text byte is zero, since the stored length and the available size are
    // both at least 1 by now.
    if (length == 0)
    {
        problem = "the text is empty";
        return {};
    }
    if (! juce::CharPointer_UTF8::isValidString (bytes + 8, (int) length))
        return unreadable ("the text is not valid UTF-8");

    auto xml = juce::parseXML (juce::String::fromUTF8 (bytes + 8, (int) length));
    if (xml == nullptr)
        return unreadable ("the text is not XML");
    return xml;
}

juce::String quotedBriefly (const juce::String& text)
{
    // A text of 40 characters is quoted whole; one of 41 becomes its first 40 and three dots.
    constexpr int maxChars = 40;
    return "\"" + (text.length() > maxChars ? text.substring (0, maxChars) + "..." : text) + "\"";
}

} // namespace mxo
