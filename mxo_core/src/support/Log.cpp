#include <mxo_core/support/Log.h>

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mxo_core/support/Paths.h>

namespace mxo::log
{
namespace
{
    // Written while running, the file may grow this far past its limit before it is trimmed, so
    // that trimming (a copy of the kept part) happens once per quarter of the limit, not per entry.
    constexpr juce::int64 trimAtBytes = maxFileBytes + maxFileBytes / 4;

    // Log lines name tracks, hosts and peers: the file is the user's alone. JUCE creates and
    // replaces it (a trim writes a new file) with the default mode, so the mode is set after each.
    void makePrivate (const juce::File& file)
    {
        const auto path = file.getFullPathName();
        if (const auto fd = ::open (path.toRawUTF8(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600); fd >= 0)
        {
            ::fchmod (fd, 0600);
            ::close (fd);
        }
    }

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

    const auto file = folder.getChildFile (tag + ".log");
    makePrivate (file);
    s.logger = std::make_unique<juce::FileLogger> (file, "Brevant " + tag + " log", maxFileBytes);
    makePrivate (file);
    s.fileBytes = file.getSize();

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

    if (s.logger == nullptr)
        return;

    const auto entry = juce::String (level) + " [" + s.tag + "] " + oneLine (text);
    s.logger->logMessage (entry);
    s.fileBytes += (juce::int64) entry.getNumBytesAsUTF8() + 2;

    if (s.fileBytes > trimAtBytes)
    {
        const auto& file = s.logger->getLogFile();
        juce::FileLogger::trimFileSize (file, maxFileBytes);
        makePrivate (file);
        s.fileBytes = file.getSize();
    }
}

RepeatLimiter::RepeatLimiter (int allowedEntries, juce::uint32 window, std::function<juce::uint32()> clockToUse)
    : allowed (juce::jmax (1, allowedEntries)), windowMs (window), clock (std::move (clockToUse))
{
}

bool RepeatLimiter::write (juce::StringRef level, const juce::String& text)
{
    const auto now = clock();
    if (! windowOpen || (windowMs > 0 && (juce::uint32) (now - windowStart) >= windowMs))
    {
        if (leftOut > 0)
            log::write (level, "Left out " + juce::String (leftOut) + " repeated warning" + (leftOut == 1 ? "" : "s")
                                   + " like: " + text);
        windowOpen = true;
        windowStart = now;
        written = 0;
        leftOut = 0;
    }

    if (written < allowed)
    {
        ++written;
        log::write (level, text);
        return true;
    }

    if (leftOut++ == 0)
        log::write (level, windowMs > 0 ? "Further warnings like this are left out for now"
                                        : "Further warnings like this from the same source are left out");
    return false;
}

} // namespace mxo::log
