#include <mxo_core/protocol/Protocol.h>

#include <mxo_core/support/Json.h>

namespace mxo::protocol
{

juce::var objectOf (std::initializer_list<Member> members)
{
    auto* object = new juce::DynamicObject();
    for (const auto& [key, value] : members)
        object->setProperty (key, value);
    return juce::var (object);
}

juce::var withType (const char* type, std::initializer_list<Member> members)
{
    auto message = objectOf (members);
    message.getDynamicObject()->setProperty ("type", juce::String (type));
    return message;
}

juce::Result expectType (const juce::var& message, const char* type)
{
    if (message.getDynamicObject() != nullptr && message["type"].toString() == type)
        return juce::Result::ok();

    return juce::Result::fail ("Expected a '" + juce::String (type) + "' message");
}

std::optional<juce::MemoryBlock> encode (const juce::var& message)
{
    const auto text = juce::JSON::toString (message, true);
    const auto numBytes = text.getNumBytesAsUTF8();
    if (numBytes > maxMessageBytes)
        return std::nullopt;

    return juce::MemoryBlock (text.toRawUTF8(), numBytes);
}

std::optional<juce::var> decode (const void* data, size_t numBytes)
{
    if (data == nullptr || numBytes == 0 || numBytes > maxMessageBytes)
        return std::nullopt;

    auto message = json::parse (json::textFromBytes (data, numBytes));
    if (! message || message->getDynamicObject() == nullptr || (*message)["type"].toString().isEmpty())
        return std::nullopt;

    return message;
}


juce::var makeAnalysis (const AnalysisSnapshot& snapshot)
{
    return withType ("analysis", { { "analysis", toVar (snapshot) } });
}

} // namespace mxo::protocol
