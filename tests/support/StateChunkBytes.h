#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace mxo::test
{

/** A chunk in JUCE's binary XML form around any bytes: magic, their length plus one, them, a zero. */
inline juce::MemoryBlock chunkAround (const std::string& bytes)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) bytes.size() + 1);
    out.write (bytes.data(), bytes.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}

/** The block with one byte replaced. */
inline juce::MemoryBlock withByte (juce::MemoryBlock block, size_t index, char value)
{
    block[index] = value;
    return block;
}

} // namespace mxo::test
