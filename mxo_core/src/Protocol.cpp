/*
 * Builds messages as JSON objects that carry their kind under "type".
 */
#include <mxo_core/Protocol.h>

namespace mxo::protocol
{

juce::var withType (const char* type, std::initializer_list<Member> members)
{
    auto* object = new juce::DynamicObject();
    for (const auto& [key, value] : members)
        object->setProperty (key, value);
    // Set last, so a member named "type" cannot replace the kind.
    object->setProperty ("type", juce::String (type));
    return juce::var (object);
}

juce::var makeAnalysis (const AnalysisSnapshot& snapshot)
{
    return withType ("analysis", { { "analysis", toVar (snapshot) } });
}

} // namespace mxo::protocol
