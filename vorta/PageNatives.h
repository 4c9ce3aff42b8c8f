#pragma once

#include <mxo_core/support/NativeFunction.h>

#include <utility>
#include <vector>

class VortaProcessor;

namespace vortaUi
{

/** The page's native functions in the order the editor registers them, each bound to the
    processor it acts on (which outlives them: they live as long as the editor's web view).
    Message thread. */
std::vector<std::pair<juce::String, mxo::web::NativeFunction>> nativeFunctions (VortaProcessor& processor);

/** The credits top-up page: the address the service last gave when it is safe to open, else the
    account page of the site. */
juce::String topUpPage (VortaProcessor& processor);

} // namespace vortaUi
