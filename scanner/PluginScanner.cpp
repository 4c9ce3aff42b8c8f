#include "PluginScanner.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace mxo::scanner
{
namespace
{
    std::unique_ptr<juce::XmlElement> describe (const juce::String& bundlePath)
    {
        juce::OwnedArray<juce::PluginDescription> found;
        juce::VST3PluginFormat().findAllTypesForFile (found, bundlePath);

        auto document = std::make_unique<juce::XmlElement> ("SCAN");
        for (auto* description : found)
            document->addChildElement (description->createXml().release());
        return document;
    }

    // Through a temporary file beside the output, so the output either receives the whole
    // document or keeps what it held.
    bool write (const juce::XmlElement& document, const juce::File& output)
    {
        const juce::TemporaryFile temporary (output);
        return document.writeTo (temporary.getFile(), {}) && temporary.overwriteTargetFileWithTemporary();
    }
} // namespace

int run (const juce::StringArray& arguments)
{
    if (arguments.size() != 2)
        return badArguments;

    // The VST3 hosting code expects a message manager on this thread; it stays until the end, as
    // the bundle's module may stay loaded until then.
    const juce::ScopedJuceInitialiser_GUI juceForTheRun;
    const auto document = describe (arguments[0]);
    return write (*document, juce::File::createFileWithoutCheckingPath (arguments[1])) ? written : writeFailed;
}

} // namespace mxo::scanner
