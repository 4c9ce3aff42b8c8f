#pragma once

#include <mxo_core/protocol/Protocol.h>

#include <cstring>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace mxo::protocol
{

/** Floats the same to the bit: 0 and -0 compare equal but are not the same text. */
struct SameFloats
{
    bool operator() (const std::vector<float>& a, const std::vector<float>& b) const noexcept
    {
        return a.size() == b.size() && (a.empty() || std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0);
    }
};

/** The encoded message last made from a value, kept for a sender that sends a message of the
    same value again and again (the analysis of a silent track every second, the spectrum of
    silence on every tick): a value equal to the last one is the same bytes, not built and
    encoded again. Message thread. */
template <typename Value, typename Same = std::equal_to<Value>>
class EncodedMessage
{
public:
    /** protocol::encode (make (value)), made only when value is not Same as the last value it
        was made from; nothing when the message does not encode. The value stands for all that
        make reads. */
    template <typename Make>
    const std::optional<juce::MemoryBlock>& of (const Value& value, Make&& make)
    {
        if (! last.has_value() || ! Same{}(*last, value))
        {
            encoded = encode (std::forward<Make> (make) (value));
            last = value;
        }
        return encoded;
    }

private:
    std::optional<Value> last;
    std::optional<juce::MemoryBlock> encoded;
};

} // namespace mxo::protocol
