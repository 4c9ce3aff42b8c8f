#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace mxo::web
{

/** A function the page calls, shaped like juce::WebBrowserComponent::NativeFunction of newer
    JUCE versions (7.0.5 has none): the page's positional arguments, and a completion to call
    exactly once with the result. */
using NativeFunctionCompletion = std::function<void (juce::var)>;
using NativeFunction = std::function<void (const juce::Array<juce::var>& arguments, NativeFunctionCompletion completion)>;

} // namespace mxo::web
