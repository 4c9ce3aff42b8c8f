#pragma once

#include <juce_core/juce_core.h>

#include <functional>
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
    juce::int64 fileBytes = 0;                // the file's size as far as this image has written it
};

/** This image's log state. */
State& state();

/** Opens logsDir() / (tag + ".log") once per process, trimmed to its last 1 MiB, and appends
    JUCE's banner with the welcome line "Brevant <tag> log". The first successful call fixes the
    tag and the file; when the folder cannot be created nothing opens and a later call tries
    again. Any thread. */
void init (const juce::String& tag);

/** Largest size of a log file: trimmed to it when opened, and again to it whenever entries
    written while running have taken it a quarter beyond. */
constexpr juce::int64 maxFileBytes = 1024 * 1024;

/** Appends "<level> [<tag>] <text>" and a CR LF when a logger is open; drops the entry
    otherwise. `level` is "INFO ", "WARN " or "ERROR". Line breaks and other control
    characters in the text are written as escapes, so that one entry stays one line. Never
    fails towards the caller; never call it from the audio thread. */
void write (juce::StringRef level, const juce::String& text);

/** Keeps one source of warnings (a connection, a peer, a kind of refusal) from flooding the log.
    Within a window the first `allowed` entries are written, the next one is followed by a line
    saying that more are left out, and the rest are only counted; the first entry of a later
    window is preceded by a line giving how many were left out. A window of 0 ms never ends, for
    a source that lives as long as its limiter. Not thread-safe: one owner thread. */
class RepeatLimiter
{
public:
    explicit RepeatLimiter (int allowed = 5, juce::uint32 windowMs = 0,
                            std::function<juce::uint32()> clock = [] { return juce::Time::getMillisecondCounter(); });

    /** Writes, or counts, one entry (as log::write). True when the entry itself was written. */
    bool write (juce::StringRef level, const juce::String& text);

    /** Entries left out in the current window. */
    int getLeftOut() const noexcept { return leftOut; }

private:
    const int allowed;
    const juce::uint32 windowMs;
    const std::function<juce::uint32()> clock;
    juce::uint32 windowStart = 0;
    bool windowOpen = false;
    int written = 0;
    int leftOut = 0;
};

} // namespace mxo::log
