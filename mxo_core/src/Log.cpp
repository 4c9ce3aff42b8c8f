#include <mxo_core/Log.h>

#include <cstdlib>

#include <mxo_core/Paths.h>

namespace mxo::log
{
namespace
{
    constexpr juce::int64 maxInitialFileBytes = 1024 * 1024;

    bool isEscaped (juce::juce_wchar c) noexcept
    {
        return c < 0x20 && c != '\t';
    }

    // A text from outside (a track name, a file's content) must not start lines of its own.
    juce::String oneLine (const juce::String& text)
    {
        const auto needsEscapes = [&text] {
            for (auto p = text.getCharPointer();;)
                if (const auto c = p.getAndAdvance(); c == 0 || isEscaped (c))
                    return c != 0;
        };
        if (! needsEscapes())
            return text;

        juce::String result;
        for (auto p = text.getCharPointer();;)
        {
            const auto c = p.getAndAdvance();
            if (c == 0)
                break;
            if (c == '\n')
                result << "\\n";
            else if (c == '\r')
                result << "\\r";
            else if (isEscaped (c))
                result << "\\u" << juce::String::toHexString ((int) c).paddedLeft ('0', 4);
            else
                result << juce::String::charToString (c);
        }
        return result;
    }
} // namespace

State& state()
{
    static State instance;
    return instance;
}

void init (const juce::String& tag)
{
    auto& s = state();
    const juce::ScopedLock lock (s.lock);

    if (s.logger != nullptr)
        return;

    s.tag = tag;

    const auto folder = paths::logsDir();
    if (! folder.isDirectory() && folder.createDirectory().failed())
        return;

    s.logger = std::make_unique<juce::FileLogger> (folder.getChildFile (tag + ".log"), "Brevant " + tag + " log",
                                                   maxInitialFileBytes);

    // JUCE's leak counter for loggers is created with the first logger, after this state, and so
    // is destroyed before it: the logger is closed by an exit handler registered after both.
    static const bool closesAtExit = [] {
        std::atexit ([] {
            auto& st = state();
            const juce::ScopedLock guard (st.lock);
            st.logger.reset();
        });
        return true;
    }();
    juce::ignoreUnused (closesAtExit);
}

void write (juce::StringRef level, const juce::String& text)
{
    auto& s = state();
    const juce::ScopedLock lock (s.lock);

    if (s.logger != nullptr)
        s.logger->logMessage (juce::String (level) + " [" + s.tag + "] " + oneLine (text));
}

} // namespace mxo::log
