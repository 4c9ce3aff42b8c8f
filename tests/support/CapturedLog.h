#pragma once

#include <mxo_core/support/Log.h>

#include <juce_core/juce_core.h>

#include <memory>
#include <utility>

namespace mxo::test
{

/** This image's log lines, caught in a file of the test's own while the object lives. */
class CapturedLog
{
public:
    CapturedLog()
    {
        const juce::ScopedLock guard (log::state().lock);
        previous = std::exchange (log::state().logger, std::make_unique<juce::FileLogger> (file.getFile(), juce::String()));
    }

    ~CapturedLog()
    {
        const juce::ScopedLock guard (log::state().lock);
        log::state().logger = std::move (previous);
    }

    CapturedLog (const CapturedLog&) = delete;
    CapturedLog& operator= (const CapturedLog&) = delete;

    /** Every entry logged so far, "<level> [<tag>] <text>", without the logger's own banner. */
    juce::StringArray lines() const
    {
        juce::StringArray all, entries;
        all.addLines (file.getFile().loadFileAsString());
        for (const auto& line : all)
            if (line.startsWith ("INFO ") || line.startsWith ("WARN ") || line.startsWith ("ERROR"))
                entries.add (line);
        return entries;
    }

    /** Lines of the level whose text is exactly `text`, whatever the bundle's tag. */
    int count (const juce::String& level, const juce::String& text) const
    {
        int n = 0;
        for (const auto& line : lines())
            n += line.startsWith (level + " [") && line.endsWith ("] " + text) ? 1 : 0;
        return n;
    }

private:
    juce::TemporaryFile file { ".log" };
    std::unique_ptr<juce::FileLogger> previous;
};

} // namespace mxo::test
