#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace mxo
{

/** The one check for identities that may reach a file path or a peer: a Vorta or Fenlo id is
    accepted only as a dashed 8-4-4-4-12 hexadecimal UUID that is not all zeros, and is kept in
    lower case. Returns the lower-case form, or nothing. (juce::Uuid's own parser accepts almost
    any text, so it is no check.) */
std::optional<juce::String> strictIdentity (const juce::String& text);

/** A new random identity in the dashed lower-case form. */
juce::String newIdentity();

} // namespace mxo
