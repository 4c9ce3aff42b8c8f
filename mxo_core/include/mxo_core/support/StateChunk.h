#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace mxo
{

/** Reads the XML of a plug-in state chunk in JUCE's binary form (little-endian magic 0x21324356,
    the text's length plus one, the UTF-8 text, a zero byte) from bytes a host hands back, which
    may be anything. The text ends at the stored length, the end of the data or the first zero
    byte, whichever comes first, and it is parsed only when it is valid UTF-8: JUCE's XML parser
    reads past the end of a text whose last character is a truncated UTF-8 sequence. Nothing for
    anything else, and then `problem` holds a short fixed reason for the log (empty data, too
    short, wrong magic, a stored length of zero or beyond the data, truncated, an empty text, not
    UTF-8, not XML). */
std::unique_ptr<juce::XmlElement> xmlFromStateChunk (const void* data, int sizeInBytes, juce::String& problem);

/** A text taken from saved data, quoted for a log line: at most 40 characters of it, the cut
    marked with "...". */
juce::String quotedBriefly (const juce::String& text);

} // namespace mxo
