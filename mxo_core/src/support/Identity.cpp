#include <mxo_core/support/Identity.h>

namespace mxo
{

std::optional<juce::String> strictIdentity (const juce::String& text)
{
    if (text.length() != 36)
        return std::nullopt;

    bool anyNonZero = false;
    for (int i = 0; i < 36; ++i)
    {
        const auto c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23)
        {
            if (c != '-')
                return std::nullopt;
        }
        else if (juce::CharacterFunctions::getHexDigitValue (c) < 0)
            return std::nullopt;
        else if (c != '0')
            anyNonZero = true;
    }

    if (! anyNonZero)
        return std::nullopt;

    return text.toLowerCase();
}

juce::String newIdentity()
{
    return juce::Uuid().toDashedString();
}

} // namespace mxo
