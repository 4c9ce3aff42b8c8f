/*
 * Two processes exchange records through one mapped file that holds a header and two rings, one
 * for each direction. The Fenlo side creates the file, fills in the header and publishes it by
 * storing the magic last. The Vorta side opens an existing file, checks that header and claims the
 * channel by swapping its pid into a field that must still be zero. After that each side stores
 * its own heartbeat and closed flag and reads the other's. Destruction raises the closed flag
 * before unmapping, and the Fenlo side also deletes the file if the path still leads to it.
 */
#include <mxo_core/transport/SharedMemoryChannel.h>

#include <mxo_core/support/Identity.h>
#include <mxo_core/support/Paths.h>
#include <mxo_core/support/PrivateFiles.h>
#include <mxo_core/support/ProcessInfo.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mxo
{
namespace
{
    using Offset = SharedMemoryChannel::Offset;

    // The first data area starts right after the header and the second ends with the file, so a
    // layout change that leaves a gap or an overrun there stops the build.
    static_assert (Offset::fenloToVortaData == SharedMemoryChannel::headerBytes);
    static_assert (Offset::vortaToFenloData + SharedMemoryRing::capacity == SharedMemoryChannel::fileBytes);
    static_assert (std::atomic_ref<std::int64_t>::is_always_lock_free, "heartbeats are shared with another process");

    // The mapping starts on a page boundary, so an offset has to be a multiple of T's alignment
    // for the atomic reference to be valid.
    template <typename T>
    std::atomic_ref<T> field (unsigned char* base, std::size_t offset) noexcept
    {
        return std::atomic_ref<T> (*reinterpret_cast<T*> (base + offset));
    }

    constexpr auto relaxed = std::memory_order_relaxed;

    // Signal 0 is not delivered; it only tests whether the pid exists. EPERM means that the
    // process exists under another user, so it counts as alive.
    bool processIsGone (std::int32_t pid) noexcept
    {
        // kill() takes zero and negative pids as process groups, so they are sorted out before the
        // call.
        return pid < 1 || (::kill (pid, 0) != 0 && errno != EPERM);
    }

    // These are plain byte writes, not atomic ones, so they have to be finished before the magic
    // is published.
    void writeId (unsigned char* base, std::size_t offset, const juce::String& id) noexcept
    {
        std::memset (base + offset, 0, Offset::idBytes);
        // 47 bytes including the terminator, whole characters only.
        id.copyToUTF8 (reinterpret_cast<char*> (base + offset), Offset::idBytes - 1);
    }

    // The bytes are copied out first, so the scan and the conversion work on the same data even if
    // the other process changes the field meanwhile. An id without a terminator ends at the
    // field's size.
    juce::String readId (const unsigned char* base, std::size_t offset)
    {
        char copy[Offset::idBytes];
        std::memcpy (copy, base + offset, sizeof (copy));
        size_t length = 0;
        while (length < sizeof (copy) && copy[length] != 0)
            ++length;
        return juce::String::fromUTF8 (copy, (int) length);
    }

    // A whole-file shared read-write mapping, or null.
    unsigned char* mapWhole (int fd) noexcept
    {
        // MAP_SHARED lets the other process see the stores. The mapping outlives the descriptor,
        // which is why callers close it straight away.
        auto* mapping = ::mmap (nullptr, SharedMemoryChannel::fileBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        return mapping == MAP_FAILED ? nullptr : static_cast<unsigned char*> (mapping);
    }

    // A write may be partial, so the loop advances by what was really written. A result of zero
    // counts as failure, or the loop might never end.
    bool writeZeros (int fd) noexcept
    {
        static const char zeros[0x4000] = {};
        for (std::size_t done = 0; done < SharedMemoryChannel::fileBytes;)
        {
            const auto written = ::write (fd, zeros, std::min (sizeof (zeros), SharedMemoryChannel::fileBytes - done));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return false;
            done += (std::size_t) written;
        }
        return true;
    }
} // namespace

// Both ids must pass strictIdentity before they become part of a path; otherwise the result is an
// empty File. The same pair of ids gives the same path each time.
juce::File SharedMemoryChannel::fileFor (const juce::String& vortaId, const juce::String& fenloId)
{
    const auto vorta = strictIdentity (vortaId);
    const auto fenlo = strictIdentity (fenloId);
    if (! vorta || ! fenlo)
        return {};
    return paths::sharedMemoryDir().getChildFile (*vorta).getChildFile (*fenlo + ".ring");
}

// A heartbeat too far in the future is as stale as one too far in the past. With now at 1000 and a
// heartbeat of -2^63, the signed difference would overflow, while the unsigned one is 2^63 + 1000.
bool SharedMemoryChannel::isStale (std::int64_t nowMs, std::int64_t heartbeatMs) noexcept
{
    // A foreign file may hold any value: the distance is taken without signed overflow.
    const auto distance = nowMs >= heartbeatMs ? (std::uint64_t) nowMs - (std::uint64_t) heartbeatMs
                                               : (std::uint64_t) heartbeatMs - (std::uint64_t) nowMs;
    return distance >= (std::uint64_t) heartbeatLimitMs;
}

// Takes over the mapping, which the destructor unmaps. The two rings are crossed by side, so what
// one process writes to out the other reads from in. Both are computed from the member base, which
// therefore has to be declared before them.
SharedMemoryChannel::SharedMemoryChannel (Side s, juce::File f, unsigned char* mapping, FileIdentity id)
    : file (std::move (f)),
      side (s),
      base (mapping),
      identity (id),
      out (base + (s == Side::fenlo ? Offset::fenloToVortaControl : Offset::vortaToFenloControl),
           base + (s == Side::fenlo ? Offset::fenloToVortaData : Offset::vortaToFenloData)),
      in (base + (s == Side::fenlo ? Offset::vortaToFenloControl : Offset::fenloToVortaControl),
          base + (s == Side::fenlo ? Offset::vortaToFenloData : Offset::fenloToVortaData))
{
}

// Returns null if an id is refused or a folder, the file, its zeros or the mapping cannot be made.
std::unique_ptr<SharedMemoryChannel> SharedMemoryChannel::create (const juce::String& vortaId, const juce::String& fenloId,
                                                                  std::int64_t nowMs)
{
    const auto path = fileFor (vortaId, fenloId);
    if (path == juce::File())
        return nullptr;
    if (! privateFiles::createPrivateFolder (paths::sharedMemoryDir()) || ! privateFiles::createPrivateFolder (path.getParentDirectory()))
        return nullptr;

    // The pointer leads into path's own string, so path must outlive its uses.
    const auto* name = path.getFullPathName().toRawUTF8();
    ::unlink (name); // a Vorta that still maps an earlier file keeps that one; this is a new file
    // O_EXCL makes this fail if something took the name again after the unlink, so the file mapped
    // below is a new one.
    const auto fd = ::open (name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;

    // Real zeros rather than a sparse file: a full disk fails here, not as a fault on first touch.
    unsigned char* mapping = nullptr;
    struct stat status {};
    if (writeZeros (fd) && ::fstat (fd, &status) == 0)
        mapping = mapWhole (fd);
    ::close (fd);
    if (mapping == nullptr)
    {
        ::unlink (name);
        return nullptr;
    }

    field<std::uint32_t> (mapping, Offset::version).store (formatVersion, relaxed);
    field<std::uint32_t> (mapping, Offset::headerSize).store (headerBytes, relaxed);
    field<std::uint32_t> (mapping, Offset::ringSize).store (SharedMemoryRing::capacity, relaxed);
    field<std::int32_t> (mapping, Offset::fenloPid).store (process::currentId(), relaxed);
    // The dereferences hold because fileFor has already accepted both ids.
    writeId (mapping, Offset::fenloId, *strictIdentity (fenloId));
    writeId (mapping, Offset::vortaId, *strictIdentity (vortaId));

    std::unique_ptr<SharedMemoryChannel> channel (
        new SharedMemoryChannel (Side::fenlo, path, mapping, { (std::uint64_t) status.st_dev, (std::uint64_t) status.st_ino }));
    // Only the creating side resets the rings. Resetting them in attach would lose records the
    // Fenlo had written before a Vorta came.
    channel->out.initialise();
    channel->in.initialise();
    field<std::int32_t> (mapping, Offset::vortaPid).store (0, relaxed);
    field<std::uint32_t> (mapping, Offset::fenloClosed).store (0, relaxed);
    field<std::uint32_t> (mapping, Offset::vortaClosed).store (0, relaxed);
    field<std::int64_t> (mapping, Offset::fenloHeartbeat).store (nowMs, relaxed);
    // Last, with release: a reader that acquires the magic sees the whole header.
    field<std::uint32_t> (mapping, Offset::magic).store (fileMagic, std::memory_order_release);
    return channel;
}

// Returns null for a candidate that is damaged, closed, stale, meant for another Vorta or already
// claimed. The file itself is left in place.
std::unique_ptr<SharedMemoryChannel> SharedMemoryChannel::attach (const juce::File& candidate, const juce::String& vortaId,
                                                                  std::int64_t nowMs)
{
    const auto ownId = strictIdentity (vortaId);
    if (! ownId)
        return nullptr;

    // No O_CREAT: a file that vanished since the listing must not come back empty.
    const auto fd = ::open (candidate.getFullPathName().toRawUTF8(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return nullptr;

    // The size of the file opened here, not of whatever the path named a moment ago.
    struct stat status {};
    unsigned char* mapping = nullptr;
    // Touching mapped pages beyond the end of a file raises SIGBUS, so a short file is refused
    // before it is mapped.
    if (::fstat (fd, &status) == 0 && S_ISREG (status.st_mode) && status.st_size >= (off_t) fileBytes)
        mapping = mapWhole (fd);
    ::close (fd);
    if (mapping == nullptr)
        return nullptr;

    // No channel owns the mapping yet, so a refusal has to unmap it here.
    const auto skip = [mapping]() -> std::unique_ptr<SharedMemoryChannel> {
        ::munmap (mapping, fileBytes);
        return nullptr;
    };

    // The acquire on the magic comes first and the tests stop at the first mismatch, so the other
    // fields are read only once the header is known to be complete.
    if (field<std::uint32_t> (mapping, Offset::magic).load (std::memory_order_acquire) != fileMagic
        || field<std::uint32_t> (mapping, Offset::version).load (relaxed) != formatVersion
        || field<std::uint32_t> (mapping, Offset::headerSize).load (relaxed) != headerBytes
        || field<std::uint32_t> (mapping, Offset::ringSize).load (relaxed) != SharedMemoryRing::capacity
        || readId (mapping, Offset::vortaId) != *ownId
        || field<std::uint32_t> (mapping, Offset::fenloClosed).load (relaxed) != 0
        || isStale (nowMs, field<std::int64_t> (mapping, Offset::fenloHeartbeat).load (relaxed))
        || field<std::int32_t> (mapping, Offset::vortaPid).load (std::memory_order_acquire) != 0)
        return skip();

    // The heartbeat first, so that a Fenlo that sees the pid also sees a fresh heartbeat; then the
    // claim. A Vorta that loses the claim has only refreshed the winner's heartbeat.
    field<std::int64_t> (mapping, Offset::vortaHeartbeat).store (nowMs, relaxed);
    auto unclaimed = (std::int32_t) 0;
    // Two Vortas can both have seen zero above, but only one swap succeeds. If pid 400 gets in
    // first, pid 500 finds 400 instead of 0 and gives up.
    if (! field<std::int32_t> (mapping, Offset::vortaPid).compare_exchange_strong (unclaimed, process::currentId(),
                                                                                  std::memory_order_acq_rel))
        return skip();

    return std::unique_ptr<SharedMemoryChannel> (
        new SharedMemoryChannel (Side::vorta, candidate, mapping, { (std::uint64_t) status.st_dev, (std::uint64_t) status.st_ino }));
}

// The flag lives in the mapping, so it must be set before munmap.
SharedMemoryChannel::~SharedMemoryChannel()
{
    markClosed();
    if (side == Side::fenlo && pathStillNamesMapping())
        file.deleteFile();
    ::munmap (base, fileBytes);
}

void SharedMemoryChannel::writeHeartbeat (std::int64_t nowMs) noexcept
{
    field<std::int64_t> (base, side == Side::fenlo ? Offset::fenloHeartbeat : Offset::vortaHeartbeat).store (nowMs, relaxed);
}

// The release pairs with the acquire in isPeerClosed: a peer that sees the flag also sees the
// records written before it, and can drain them.
void SharedMemoryChannel::markClosed() noexcept
{
    field<std::uint32_t> (base, side == Side::fenlo ? Offset::fenloClosed : Offset::vortaClosed).store (1, std::memory_order_release);
}

// Stays true after the Vorta closes, since nothing sets the pid back to zero.
bool SharedMemoryChannel::isAttached() const noexcept
{
    return field<std::int32_t> (base, Offset::vortaPid).load (std::memory_order_acquire) != 0;
}

bool SharedMemoryChannel::isPeerClosed() const noexcept
{
    return field<std::uint32_t> (base, side == Side::fenlo ? Offset::vortaClosed : Offset::fenloClosed).load (std::memory_order_acquire) != 0;
}

bool SharedMemoryChannel::isPeerSilent (std::int64_t nowMs) const noexcept
{
    return isStale (nowMs, field<std::int64_t> (base, side == Side::fenlo ? Offset::vortaHeartbeat : Offset::fenloHeartbeat).load (relaxed));
}

std::int32_t SharedMemoryChannel::getFenloPid() const noexcept
{
    return field<std::int32_t> (base, Offset::fenloPid).load (relaxed);
}

// The mapping keeps its inode in use, so an equal device and inode mean the same file and not a
// reused number.
bool SharedMemoryChannel::pathStillNamesMapping() const
{
    // A new channel of the same Fenlo may have replaced the file at this path already.
    struct stat status {};
    return ::lstat (file.getFullPathName().toRawUTF8(), &status) == 0 && (std::uint64_t) status.st_dev == identity.device
           && (std::uint64_t) status.st_ino == identity.inode;
}

// For a Fenlo that ended without running its destructor; a living one deletes its own file.
void SharedMemoryChannel::deleteFileIfFenloGone() const
{
    if (side == Side::vorta && processIsGone (getFenloPid()) && pathStillNamesMapping())
        file.deleteFile();
}

} // namespace mxo
