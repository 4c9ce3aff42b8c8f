#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

namespace mxo::test
{

/** The committed states saved by earlier builds (tests/fixtures/states) whose names start with
    `prefix`, as (file name, bytes), sorted by name. */
inline std::vector<std::pair<juce::String, juce::MemoryBlock>> stateFixtures (const juce::String& prefix)
{
    std::vector<std::pair<juce::String, juce::MemoryBlock>> result;
    auto files = juce::File (MXO_STATE_FIXTURES_DIR).findChildFiles (juce::File::findFiles, false, prefix + "*.bin");
    files.sort();
    for (const auto& file : files)
    {
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        result.emplace_back (file.getFileName(), std::move (bytes));
    }
    return result;
}

} // namespace mxo::test
