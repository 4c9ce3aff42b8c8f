#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace mxo::web
{

/** One file the page's view is served, shaped like juce::WebBrowserComponent::Resource of newer
    JUCE versions (7.0.5 has none): its bytes and MIME type. */
struct Resource
{
    std::vector<std::byte> data;
    juce::String mimeType;
};

/** Answers a path of the page's root ("/", "/assets/x.css") with its file, or nothing. */
using ResourceProvider = std::function<std::optional<Resource> (const juce::String& path)>;

} // namespace mxo::web
