#pragma once

#include <mxo_core/transport/SharedMemoryRing.h>

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>

namespace mxo
{

/** One mapped channel file, Runtime/shm/<vortaId>/<fenloId>.ring, 0x81000 bytes: a 4 KiB header
    and two rings of 256 KiB, Fenlo to Vorta and Vorta to Fenlo. The Fenlo creates it; the Vorta
    finds it, checks it and claims it. The magic is stored last with release, so a reader that
    acquires it sees a complete header; every other header field is a single aligned atomic load
    or store. Heartbeats are readings of mxo::bootClock, which every process shares and which a
    change of the wall clock does not move.

    Creating, attaching and destruction run on the message thread; the poller thread reads the
    inbound ring and the header and writes this side's heartbeat. */
class SharedMemoryChannel
{
public:
    enum class Side : std::int32_t
    {
        fenlo = 0, // the creator
        vorta = 1
    };

    static constexpr std::uint32_t fileMagic = 0x4D584F53;
    static constexpr std::uint32_t formatVersion = 1;
    static constexpr std::uint32_t headerBytes = 0x1000;
    static constexpr std::size_t fileBytes = 0x81000;

    /** A peer whose heartbeat is this far from now (either way: one from the future was written
        with another clock) is gone, and a Fenlo's file that old is not attached. */
    static constexpr std::int64_t heartbeatLimitMs = 2000;

    /** Byte offsets of the header fields and ring areas in the file. */
    struct Offset
    {
        static constexpr std::size_t magic = 0x000, version = 0x004, headerSize = 0x008, ringSize = 0x00C;
        static constexpr std::size_t fenloPid = 0x010, vortaPid = 0x014, fenloClosed = 0x018, vortaClosed = 0x01C;
        static constexpr std::size_t fenloHeartbeat = 0x020, vortaHeartbeat = 0x028;
        static constexpr std::size_t fenloId = 0x030, vortaId = 0x060, idBytes = 48;
        static constexpr std::size_t fenloToVortaControl = 0x090, vortaToFenloControl = 0x0A0;
        static constexpr std::size_t fenloToVortaData = 0x1000, vortaToFenloData = 0x41000;
    };

    /** The channel file of a Fenlo for a Vorta, or an invalid file when either id is not a strict
        identity (ids become path components). */
    static juce::File fileFor (const juce::String& vortaId, const juce::String& fenloId);

    /** Fenlo side: creates the folder and the file (readable by the user only; any earlier file
        at the path is replaced), maps it and writes the header with the heartbeat nowMs. Nothing
        when an id is not a strict identity or the folder, the file or the mapping fails. */
    static std::unique_ptr<SharedMemoryChannel> create (const juce::String& vortaId, const juce::String& fenloId,
                                                        std::int64_t nowMs);

    /** Vorta side: maps one candidate file and claims it for this process when it is a complete,
        open channel meant for vortaId whose Fenlo heartbeat is less than 2000 ms from nowMs and
        that no Vorta has claimed: the Vorta heartbeat is written, then the Vorta pid field is
        taken from 0 with a compare-and-swap, so two Vortas never both read one ring. Nothing,
        and the file untouched, when any check fails. */
    static std::unique_ptr<SharedMemoryChannel> attach (const juce::File& file, const juce::String& vortaId,
                                                        std::int64_t nowMs);

    /** Sets this side's closed flag and unmaps; the Fenlo side deletes its file, when the path
        still names the file it created. */
    ~SharedMemoryChannel();

    Side getSide() const noexcept { return side; }
    const juce::File& getFile() const noexcept { return file; }

    SharedMemoryRing& outbound() noexcept { return out; }
    SharedMemoryRing& inbound() noexcept { return in; }

    /** Writes this side's heartbeat. */
    void writeHeartbeat (std::int64_t nowMs) noexcept;

    /** Sets this side's closed flag (release: what was written before is visible first). */
    void markClosed() noexcept;

    /** A Vorta has claimed the channel (its pid field is not 0). */
    bool isAttached() const noexcept;

    /** The peer's closed flag is set (acquire: what it wrote before is visible). */
    bool isPeerClosed() const noexcept;

    /** The peer's heartbeat is heartbeatLimitMs or more away from nowMs. */
    bool isPeerSilent (std::int64_t nowMs) const noexcept;

    std::int32_t getFenloPid() const noexcept;

    /** Vorta side, on release: deletes the file when its Fenlo's pid is below 1 or names no
        process, and the path still names the file mapped here. */
    void deleteFileIfFenloGone() const;

    /** Whether two heartbeat readings are heartbeatLimitMs or more apart. */
    static bool isStale (std::int64_t nowMs, std::int64_t heartbeatMs) noexcept;

private:
    struct FileIdentity
    {
        std::uint64_t device = 0, inode = 0;
    };

    SharedMemoryChannel (Side, juce::File, unsigned char* mapping, FileIdentity);
    bool pathStillNamesMapping() const;

    const juce::File file;
    const Side side;
    unsigned char* const base;
    const FileIdentity identity;
    SharedMemoryRing out, in;

    JUCE_DECLARE_NON_COPYABLE (SharedMemoryChannel)
};

} // namespace mxo
