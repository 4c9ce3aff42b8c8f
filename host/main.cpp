// mixora-host: a headless workstation for Mixora's plug-ins. Reads a session file (tracks, each a
// VST3 bundle fed by a generated signal or a WAV file), runs it on an audio thread beside JUCE's
// message loop and prints a JSON report.
#include "Session.h"
#include "SessionJson.h"

#include <juce_events/juce_events.h>

#include <iostream>

namespace
{
constexpr const char* usageText =
    "usage: mixora-host <session.json> [--fast] [--count-allocations] [--report <file>] [--save-states <file>]"
    " [--restore-states <file>]\n"
    "       mixora-host --list-parameters <bundle.vst3>\n"
    "       mixora-host --help\n";

// Exit code 2 means a wrong command line, 1 a failure reported through fail, 0 success.
int usage()
{
    std::cerr << usageText;
    return 2;
}

int help()
{
    // Asked for, the text goes to standard output; usage sends the same lines to standard error.
    std::cout << usageText << "\n"
              << "Runs the session's tracks, each a VST3 plug-in fed by a signal, on an audio thread beside JUCE's message\n"
                 "loop and prints a JSON report. --fast runs as fast as possible, --count-allocations counts each track's\n"
                 "allocations on the audio thread, --report also writes the report to a file, --save-states writes every\n"
                 "track's state after the run and --restore-states gives them back to the tracks of the same names before\n"
                 "it. --list-parameters prints each parameter of the bundle's plug-in as \"<id>\\t<name>\".\n"
                 "The report's \"timing\" says what the run cost: \"audioSeconds\" rendered, \"wallSeconds\" taken, the CPU\n"
                 "time (user and system) the process spent meanwhile, \"cpuSeconds\", of which \"audioThreadCpuSeconds\" on the\n"
                 "audio thread, \"messageThreadCpuSeconds\" on the message thread and \"threadCpuSeconds\" on the other\n"
                 "threads, by name (one named beyond Linux's 15 characters keeps the program's).\n\n"
              << mxo::host::describeSessionKeys();
    return 0;
}

// Standard output is left to the report, so messages go to standard error.
int fail (const juce::String& message)
{
    std::cerr << "mixora-host: " << message << "\n";
    return 1;
}
} // namespace

// Handles --help and --list-parameters first, then parses the options, loads the session, applies
// the options over it, runs it and writes the report. A wrong command line is answered before JUCE
// starts.
int main (int argc, char** argv)
{
    if (argc == 2 && juce::String (argv[1]) == "--help")
        return help();
    if (argc >= 2 && juce::String (argv[1]) == "--list-parameters")
    {
        if (argc != 3)
            return usage();
        const juce::ScopedJuceInitialiser_GUI juce;
        juce::String lines;
        if (const auto error = mxo::host::listParameters (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]), lines);
            error.isNotEmpty())
            return fail (error);
        std::cout << lines << std::flush;
        return 0;
    }

    // A default File stands for an option that was not given.
    juce::File sessionFile, reportFile, saveStatesFile, restoreStatesFile;
    bool fast = false, countAllocations = false;
    // Options may stand in any order around the session file. One whose value is missing fails its
    // i + 1 < argc test and falls through to the "-" branch, so "--report" at the end prints the
    // usage. ++i steps over a value so that it is not read as an argument. A repeated option keeps
    // its last value, but a second session file is refused.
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

    // Declared before session and report, so that it is destroyed after them.
    const juce::ScopedJuceInitialiser_GUI juce;

    mxo::host::Session session;
    if (const auto error = mxo::host::Session::load (sessionFile, session); error.isNotEmpty())
        return fail (error);
    // Only switches real time off: without --fast the session's own setting stands, whereas
    // countAllocations is overwritten either way.
    if (fast)
        session.options.realTime = false;
    session.options.countAllocations = countAllocations;
    session.saveStatesTo = saveStatesFile;
    session.restoreStatesFrom = restoreStatesFile;

    juce::var report;
    if (const auto error = mxo::host::runSession (session, report); error.isNotEmpty())
        return fail (error);

    // getArray gives nullptr when the report has no notes array, and the loop is skipped. The
    // notes stay in the printed report as well.
    if (const auto* notes = report["notes"].getArray())
        for (const auto& note : *notes)
            std::cerr << "mixora-host: " << note.toString() << "\n";

    const auto text = juce::JSON::toString (report);
    std::cout << text << std::endl;
    // The report is already on standard output when the file is written, so a failure here costs
    // only the file and the exit code.
    if (reportFile != juce::File() && ! reportFile.replaceWithText (text))
        return fail ("cannot write the report to " + reportFile.getFullPathName());
    return 0;
}
