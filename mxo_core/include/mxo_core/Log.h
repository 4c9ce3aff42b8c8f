#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace mxo::log
{

/** The logger of this bundle image: one per image, created on first use, destroyed at process
    exit. Every init and write holds `lock`, so entries from any thread never interleave. */
struct State
{
    juce::CriticalSection lock;               // recursive
    std::unique_ptr<juce::FileLogger> logger; // none until the first successful init
    juce::String tag { "Brevant" };
};

/** This image's log state. */
State& state();

/** Opens logsDir() / (tag + ".log") once per process, trimmed to its last 1 MiB, and appends
    JUCE's banner with the welcome line "Brevant <tag> log". The first successful call fixes the
    tag and the file; when the folder cannot be created nothing opens and a later call tries
    again. Any thread. */
void init (const juce::String& tag);

/** Appends "<level> [<tag>] <text>" and a CR LF when a logger is open; drops the entry
    otherwise. `level` is "INFO ", "WARN " or "ERROR". Line breaks and other control
    characters in the text are written as escapes, so that one entry stays one line. Never
    fails towards the caller; never call it from the audio thread. */
void write (juce::StringRef level, const juce::String& text);

} // namespace mxo::log
