#pragma once

#include <juce_core/juce_core.h>

/** Files and folders that only the user may read: the Runtime folders (0700) and the files in
    them (0600). Any local process can reach a port on 127.0.0.1; only one that can read these
    files learns what it takes to speak to a Vorta. */
namespace mxo::privateFiles
{

/** Creates the folder and its missing parents; the folder itself and its parent get mode 0700.
    True when the folder exists afterwards. */
bool createPrivateFolder (const juce::File& folder);

/** Writes the text to a new file created with mode 0600 (it must not exist yet). */
bool writePrivateFile (const juce::File& file, const juce::String& text);

/** Random hexadecimal digits from the system's random source (2 per byte). */
juce::String randomHex (int bytes);

} // namespace mxo::privateFiles
