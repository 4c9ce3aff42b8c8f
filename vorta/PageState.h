#pragma once

#include <juce_core/juce_core.h>

class VortaProcessor;

namespace vortaUi
{

/** The bridge state object the page shows, built fresh from the processor. Message thread. */
juce::var buildState (VortaProcessor& processor);

} // namespace vortaUi
