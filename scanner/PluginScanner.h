#pragma once

#include <juce_core/juce_core.h>

/** The scanner program: describes the plug-ins of one VST3 bundle and writes them as a "SCAN"
    document of "PLUGIN" elements. It prints nothing; its results are the file and the exit code. */
namespace mxo::scanner
{

enum ExitCode
{
    written = 0,      ///< the output file holds the whole document (also when it lists no plug-in)
    badArguments = 2, ///< not exactly two arguments: nothing was loaded or written
    writeFailed = 3   ///< the document could not be written or moved into place
};

/** Runs the program on its arguments (without the program's own name): the bundle's path and the
    output file's path. Loads the bundle's code in this process. */
int run (const juce::StringArray& arguments);

} // namespace mxo::scanner
