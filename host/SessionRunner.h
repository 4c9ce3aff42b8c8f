#pragma once

#include "MidiSource.h"
#include "SignalSource.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace mxo::host
{

/** A parameter change made by the host while the session runs, as a user or automation would. */
struct ParameterChange
{
    double atSeconds = 0.0;
    juce::String parameter;             // parameter id, or its name
    std::optional<float> normalised;    // the value 0..1, or
    juce::String text;                  // a text the parameter parses ("6" for +6 dB)
};

/** One track of a session: the processor, what feeds it and where its output goes. */
struct TrackSetup
{
    juce::String name;
    juce::AudioProcessor* processor = nullptr; // not owned
    SignalSpec source;
    MidiSpec midi;                   // what plays into its MIDI input
    juce::File output;               // written as 32-bit float WAV when set
    double measureFromSeconds = 0.0; // levels are measured from here on
    std::vector<ParameterChange> changes;
};

/** What one track did. Levels in dBFS over every channel of the finite samples, -200 for silence. */
struct TrackResult
{
    int latencySamples = 0;
    double tailSeconds = 0.0;
    int parameterCount = 0;
    double inputRmsDb = -200.0, inputPeakDb = -200.0;
    double outputRmsDb = -200.0, outputPeakDb = -200.0;
    // Output samples that were NaN or infinite over the whole run (each channel's counted), and
    // the first one's sample index from the session's start, -1 when there were none.
    juce::int64 outputNonFiniteSamples = 0;
    juce::int64 firstNonFiniteOutputSample = -1;
    std::optional<long long> audioThreadAllocations; // when counted: inside processBlock, after the first block
    // Note-ons put into the MidiBuffer before processBlock, and those in it after the call from a
    // processor that produces MIDI (a host reads no MIDI from another); of these the lowest and
    // highest note and the first one's sample index from the session's start, -1 when none came.
    juce::int64 midiInNotes = 0, midiOutNotes = 0;
    int midiOutLowestNote = -1, midiOutHighestNote = -1;
    juce::int64 midiOutFirstNoteSample = -1;
};

struct RunOptions
{
    double sampleRate = 48000.0;
    int blockSize = 512;
    double seconds = 5.0;
    bool realTime = true; // paced like an audio device; false runs as fast as possible
    // Counts each track's heap allocations on the audio thread inside its processBlock calls,
    // every call after its first (which may set up what the plug-in defers to its first block).
    bool countAllocations = false;
    // Asked on the message thread between its event-loop turns: once it answers true the run ends
    // at the next block, before `seconds` have passed. Empty: the run lasts `seconds`.
    std::function<bool()> until;
};

/** What a run cost: the audio it rendered and the time it took, from the audio thread's first
    block to the end of its last. CPU times are user and system time together. */
struct RunTiming
{
    double audioSeconds = 0.0;          // rendered: the length, unless the run ended early
    double wallSeconds = 0.0;
    double cpuSeconds = 0.0;            // every thread of the process (getrusage RUSAGE_SELF)
    double audioThreadCpuSeconds = 0.0;
    double messageThreadCpuSeconds = 0.0; // the thread that called run
    // The other threads alive at the run's end, by name, at the clock ticks' resolution. Linux
    // keeps a name of at most 15 characters: a thread given a longer one keeps the program's.
    std::map<juce::String, double> threadCpuSeconds;
};

/** Runs processors as a workstation would: prepared on the message thread, processBlock on a
    dedicated audio thread while the message thread keeps running JUCE's event loop (timers and
    async calls interleave with the audio as in a real host), then released. */
class SessionRunner
{
public:
    /** Message thread. Every change is checked first (its time within the length, its parameter
        and value): the run starts only when all of them can be made. Returns an error text, empty
        on success; results has one entry per track, and timing, when given, what the run cost. */
    static juce::String run (const std::vector<TrackSetup>& tracks, const RunOptions& options,
                             std::vector<TrackResult>& results, RunTiming* timing = nullptr);

    /** The parameter with that id or else that name. A hosted VST3 parameter's id is its numeric
        VST3 ParamID; a JUCE plug-in's string id ("trim") finds it too, through the number JUCE's
        VST3 wrapper derives from the string. */
    static juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& processor, const juce::String& key);

    /** The normalised value a change sets the parameter to: its normalised number, which must be
        0 to 1, or what the parameter reads its text as, which must be one of its values (a
        number within its range, a choice or a switch it shows). Returns an error text, empty on
        success. */
    static juce::String valueFor (juce::AudioProcessorParameter& parameter, const ParameterChange& change, float& value);

    /** Sets a parameter the way a host's control does, inside a change gesture. */
    static juce::String applyChange (juce::AudioProcessor& processor, const ParameterChange& change);
};

} // namespace mxo::host
