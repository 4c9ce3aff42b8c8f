/*
 * Walks a RIFF file chunk by chunk and accepts it only when its sizes, format and chunk order hold
 * together, giving the format and the frame count. read opens the file and hands it to readChunks,
 * which calls readFormat for the "fmt " chunk and notes the size of the "data" chunk. The helpers
 * consume the stream as they go, so their calls must follow the file's byte order. Inner functions
 * return only the reason for a failure; read puts the file's name before it.
 */
#include "WavHeader.h"

namespace mxo::host
{
namespace
{
    juce::String chunkId (juce::InputStream& in)
    {
        char id[4] = {};
        in.read (id, 4);
        return juce::String::fromUTF8 (id, 4);
    }

    juce::int64 readSize (juce::InputStream& in)
    {
        // Without the unsigned step a size of 0xffffffff would become -1 and pass the bounds check
        // in readChunks; with it the size is 4294967295.
        return (juce::int64) (juce::uint32) in.readInt(); // little-endian, unsigned
    }

    // The "fmt " chunk's fields, its body from the start of the stream's position.
    juce::String readFormat (juce::InputStream& in, juce::int64 size, WavHeader& out)
    {
        if (size < 16)
            return "its \"fmt \" chunk is " + juce::String (size) + " bytes, fewer than 16";

        auto tag = (int) (juce::uint16) in.readShort();
        const auto channels = (int) (juce::uint16) in.readShort();
        const auto sampleRate = (juce::int64) (juce::uint32) in.readInt();
        in.readInt(); // bytes per second: not used by the reader
        const auto blockAlign = (int) (juce::uint16) in.readShort();
        const auto bits = (int) (juce::uint16) in.readShort();

        if (tag == 0xfffe) // WAVE_FORMAT_EXTENSIBLE: the real format is the sub-format GUID's first two bytes
        {
            // The 40 bytes are the 16 common ones, 8 of extension fields and the 16 of the GUID.
            if (size < 40)
                return "its extensible \"fmt \" chunk is " + juce::String (size) + " bytes, fewer than 40";
            in.readShort(); // extension size
            in.readShort(); // valid bits
            in.readInt();   // channel mask
            tag = (int) (juce::uint16) in.readShort();
        }

        const auto isFloat = tag == 3;
        if (tag != 1 && ! isFloat)
            return "its sample format " + juce::String (tag) + " is neither PCM (1) nor float (3)";
        // At least one channel here and at least 8 bits below keep the frame size above zero,
        // which readChunks divides by.
        if (channels < 1 || channels > WavHeader::maxChannels)
            return "it has " + juce::String (channels) + " channels (1 to " + juce::String (WavHeader::maxChannels) + " are read)";
        if (sampleRate < 1000 || sampleRate > 768000)
            return "its sample rate " + juce::String (sampleRate) + " Hz is not 1000 to 768000 Hz";
        if (isFloat ? (bits != 32 && bits != 64) : (bits != 8 && bits != 16 && bits != 24 && bits != 32))
            return juce::String (bits) + " bits per sample is not a " + (isFloat ? "float" : "PCM") + " sample size";
        // Stereo at 24 bits must give 2 * 24 / 8 = 6 bytes per frame.
        if (blockAlign != channels * bits / 8)
            return "its block align " + juce::String (blockAlign) + " does not fit " + juce::String (channels) + " channels of "
                   + juce::String (bits) + " bits";

        out.channels = channels;
        out.sampleRate = (double) sampleRate;
        out.bitsPerSample = bits;
        out.isFloat = isFloat;
        return {};
    }

    juce::String readChunks (juce::InputStream& in, juce::int64 fileSize, WavHeader& out)
    {
        if (fileSize < 12 || chunkId (in) != "RIFF")
            return "it is not a RIFF WAVE file";
        // The RIFF size leaves out the first 8 bytes: a 100-byte file says 92. Bytes after that
        // end are ignored, a larger claim is refused.
        const auto riffEnd = 8 + readSize (in);
        if (chunkId (in) != "WAVE")
            return "it is not a RIFF WAVE file";
        if (riffEnd > fileSize)
            return "its RIFF size says " + juce::String (riffEnd) + " bytes, the file has " + juce::String (fileSize);

        bool format = false, data = false;
        juce::int64 dataSize = 0;
        for (auto position = (juce::int64) 12; position + 8 <= riffEnd;)
        {
            // readFormat can stop partway through its chunk and other bodies are not read at all,
            // so each chunk header is sought from position.
            in.setPosition (position);
            const auto id = chunkId (in);
            const auto size = readSize (in);
            const auto body = position + 8;
            if (body + size > riffEnd)
                return "its \"" + id + "\" chunk of " + juce::String (size) + " bytes runs beyond the file's end";

            if (id == "fmt ")
            {
                if (format)
                    return "it has more than one \"fmt \" chunk";
                if (const auto error = readFormat (in, size, out); error.isNotEmpty())
                    return error;
                format = true;
            }
            else if (id == "data")
            {
                if (! format)
                    return "its \"data\" chunk comes before its \"fmt \" chunk";
                if (data)
                    return "it has more than one \"data\" chunk";
                data = true;
                dataSize = size;
            }
            // A chunk of 5 bytes moves on by 8 + 6. A pad byte missing after the last chunk is
            // accepted, as the loop then just ends.
            position = body + size + (size & 1); // chunks are padded to an even size
        }

        if (! format)
            return "it has no \"fmt \" chunk";
        if (! data)
            return "it has no \"data\" chunk";
        // Whole frames only: 10 bytes of 16-bit stereo are 2 frames. An empty chunk gives 0, which
        // is not an error here; SignalSource::check refuses it.
        out.frames = dataSize / (out.channels * out.bitsPerSample / 8);
        return {};
    }
} // namespace

juce::String WavHeader::read (const juce::File& file, WavHeader& out)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return "cannot read the WAV file " + file.getFullPathName() + (file.exists() ? "" : ": no such file");

    // Read into a local, so out is written only once the whole file has passed.
    WavHeader header;
    if (const auto error = readChunks (in, in.getTotalLength(), header); error.isNotEmpty())
        return "the WAV file " + file.getFullPathName() + " is not usable: " + error;
    out = header;
    return {};
}

} // namespace mxo::host
