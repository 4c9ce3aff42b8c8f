#pragma once

#include "SessionRunner.h"

namespace mxo::host
{

/** One track of a session file. */
struct SessionTrack
{
    juce::String name;
    juce::File plugin;                              // a VST3 bundle
    SignalSpec source;
    MidiSpec midi;
    juce::File output;
    double measureFromSeconds = 0.0;
    juce::Array<juce::File> hostedPlugins;          // VST3 bundles a Fenlo hosts in its slots
    std::vector<ParameterChange> initialParameters; // set before the run
    std::vector<ParameterChange> changes;           // made while it runs
    bool saveRestore = false;                       // after the run: save, restore into a fresh instance, compare
};

/** A session file: what mixora-host runs. */
struct Session
{
    RunOptions options;
    std::vector<SessionTrack> tracks;
    juce::File restoreStatesFrom; // when set: each track's saved state is restored before the run
    juce::File saveStatesTo;      // when set: each track's state is saved here after the run

    /** Reads the session JSON; relative paths are taken from the file's folder. Every key must be
        one sessionKeys() names, of its type and within its range; a WAV source's file must be
        usable at the session's rate, a MIDI file must read and hold a note. Returns an error text
        naming the field at fault by its path ("tracks[2].changes[0].atSeconds: ..."), empty on
        success. */
    static juce::String load (const juce::File& file, Session& out);
    static juce::String fromVar (const juce::var& json, const juce::File& baseFolder, Session& out);
};

/** Creates an instance of the first plug-in in a VST3 bundle for this rate and block size.
    Returns an error text, empty on success. */
juce::String loadPlugin (juce::AudioPluginFormatManager& formats, const juce::File& bundle, const RunOptions& options,
                         std::unique_ptr<juce::AudioPluginInstance>& instance);

/** Loads every plug-in, checks every parameter and change against it, restores the saved states
    when asked, runs the session and returns the report as JSON, or an error text. A track that
    got no state from the states file is named in the report's "notes"; that no track got one is
    an error. */
juce::String runSession (const Session& session, juce::var& report);

/** Loads the bundle's first plug-in and writes a line "<id>\t<name>" for each of its parameters.
    Returns an error text, empty on success. */
juce::String listParameters (const juce::File& bundle, juce::String& out);

} // namespace mxo::host
