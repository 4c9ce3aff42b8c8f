/*
 * Creates folders and files meant for the owning user alone, and makes random hexadecimal text.
 * Results are reported by return value, without logging.
 */
#include <mxo_core/support/PrivateFiles.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mxo::privateFiles
{

bool createPrivateFolder (const juce::File& folder)
{
    if (! folder.isDirectory() && folder.createDirectory().failed())
        return false;

    ::chmod (folder.getParentDirectory().getFullPathName().toRawUTF8(), 0700);
    ::chmod (folder.getFullPathName().toRawUTF8(), 0700);
    return folder.isDirectory();
}

bool writePrivateFile (const juce::File& file, const juce::String& text)
{
    // O_EXCL makes an existing name fail, even a symbolic link, so a file is never overwritten or
    // reused with wider permissions. The mode applies from creation, leaving no moment when others
    // could open it.
    const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;

    const auto* data = text.toRawUTF8();
    auto left = (size_t) text.getNumBytesAsUTF8();
    auto ok = true;
    while (left > 0)
    {
        const auto written = ::write (fd, data, left);
        if (written <= 0)
        {
            ok = false;
            break;
        }
        // A write may take fewer bytes than asked: if 4 of 10 go out, the next round sends the
        // other 6.
        data += written;
        left -= (size_t) written;
    }

    // Closing comes first in the test so that the descriptor is released after a failed write too.
    return ::close (fd) == 0 && ok;
}

juce::String randomHex (int bytes)
{
    juce::HeapBlock<juce::uint8> buffer ((size_t) bytes, true);
    auto filled = false;
    if (const auto fd = ::open ("/dev/urandom", O_RDONLY | O_CLOEXEC); fd >= 0)
    {
        filled = ::read (fd, buffer.get(), (size_t) bytes) == bytes;
        ::close (fd);
    }
    if (! filled)
        for (int i = 0; i < bytes; ++i)
            buffer[i] = (juce::uint8) juce::Random::getSystemRandom().nextInt (256);

    // Group size 0 leaves out blanks, so 16 bytes give 32 digits.
    return juce::String::toHexString (buffer.get(), bytes, 0);
}

} // namespace mxo::privateFiles
