// mixora-host: a headless workstation for Mixora's plug-ins. Reads a session file (tracks, each a
// VST3 bundle fed by a generated signal or a WAV file), runs it on an audio thread beside JUCE's
// message loop and prints a JSON report.
#include "Session.h"

#include <juce_events/juce_events.h>

#include <iostream>

namespace
{
int usage()
{
    std::cerr << "usage: mixora-host <session.json> [--fast] [--count-allocations] [--report <file>] [--save-states <file>]"
                 " [--restore-states <file>]\n";
    return 2;
}

int fail (const juce::String& message)
{
    std::cerr << "mixora-host: " << message << "\n";
    return 1;
}
} // namespace

int main (int argc, char** argv)
{
    juce::File sessionFile, reportFile, saveStatesFile, restoreStatesFile;
    bool fast = false, countAllocations = false;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        if (arg == "--fast")
            fast = true;
        else if (arg == "--count-allocations")
            countAllocations = true;
        else if (arg == "--report" && i + 1 < argc)
            reportFile = juce::File::getCurrentWorkingDirectory().getChildFile (argv[++i]);
        else if (arg == "--save-states" && i + 1 < argc)
            saveStatesFile = juce::File::getCurrentWorkingDirectory().getChildFile (argv[++i]);
        else if (arg == "--restore-states" && i + 1 < argc)
            restoreStatesFile = juce::File::getCurrentWorkingDirectory().getChildFile (argv[++i]);
        else if (arg.startsWith ("-") || sessionFile != juce::File())
            return usage();
        else
            sessionFile = juce::File::getCurrentWorkingDirectory().getChildFile (arg);
    }
    if (sessionFile == juce::File())
        return usage();

    const juce::ScopedJuceInitialiser_GUI juce;

    mxo::host::Session session;
    if (const auto error = mxo::host::Session::load (sessionFile, session); error.isNotEmpty())
        return fail (error);
    if (fast)
        session.options.realTime = false;
    session.options.countAllocations = countAllocations;
    session.saveStatesTo = saveStatesFile;
    session.restoreStatesFrom = restoreStatesFile;

    juce::var report;
    if (const auto error = mxo::host::runSession (session, report); error.isNotEmpty())
        return fail (error);

    const auto text = juce::JSON::toString (report);
    std::cout << text << std::endl;
    if (reportFile != juce::File() && ! reportFile.replaceWithText (text))
        return fail ("cannot write the report to " + reportFile.getFullPathName());
    return 0;
}
