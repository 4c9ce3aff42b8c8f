/*
 * A one-way queue of records in shared memory, for one writer and one reader. Both positions count
 * bytes upwards without being reset and are masked only to find a place in the data area, so their
 * difference is the number of bytes waiting. The writer copies in a length and a payload and then
 * publishes its position; the reader copies them out and then publishes its own, which frees the
 * space. Values found in shared memory are checked before they are used as sizes.
 */
#include <mxo_core/transport/SharedMemoryRing.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

namespace mxo
{
namespace
{
    static_assert (std::endian::native == std::endian::little, "the channel file is little-endian");
    static_assert (std::atomic_ref<std::uint32_t>::is_always_lock_free, "positions are shared with another process");

    // Word indexes into the control block. Both processes must agree on them.
    enum Field : int
    {
        capacityField = 0,
        writeField = 1,
        readField = 2,
        reservedField = 3
    };

    // Masking equals a remainder only when capacity is a power of two: with 8, position 13 would
    // land on 5.
    constexpr std::uint32_t mask = SharedMemoryRing::capacity - 1;
} // namespace

SharedMemoryRing::SharedMemoryRing (void* controlBlock, void* dataArea) noexcept
    : control (static_cast<std::uint32_t*> (controlBlock)), data (static_cast<unsigned char*> (dataArea))
{
}

// Must run before the other process can use the ring, as the stores are relaxed and order nothing
// themselves.
void SharedMemoryRing::initialise() noexcept
{
    std::atomic_ref<std::uint32_t> (control[capacityField]).store (capacity, std::memory_order_relaxed);
    std::atomic_ref<std::uint32_t> (control[writeField]).store (0, std::memory_order_relaxed);
    std::atomic_ref<std::uint32_t> (control[readField]).store (0, std::memory_order_relaxed);
    std::atomic_ref<std::uint32_t> (control[reservedField]).store (0, std::memory_order_relaxed);
}

// Unsigned subtraction survives the wrap: write 6 and read 4294967290 give 12. The count includes
// length prefixes.
std::uint32_t SharedMemoryRing::waitingBytes() const noexcept
{
    const auto write = std::atomic_ref<std::uint32_t> (control[writeField]).load (std::memory_order_acquire);
    const auto read = std::atomic_ref<std::uint32_t> (control[readField]).load (std::memory_order_acquire);
    return write - read;
}

// Splits at the end of the data area: 10 bytes starting 3 before the end go as 3 there and 7 at
// the start. The caller has checked that they fit.
void SharedMemoryRing::copyIn (std::uint32_t position, const void* source, std::uint32_t numBytes) noexcept
{
    const auto offset = position & mask;
    const auto first = std::min (numBytes, capacity - offset);
    std::memcpy (data + offset, source, first);
    std::memcpy (data, static_cast<const unsigned char*> (source) + first, numBytes - first);
}

void SharedMemoryRing::copyOut (std::uint32_t position, void* destination, std::uint32_t numBytes) const noexcept
{
    const auto offset = position & mask;
    const auto first = std::min (numBytes, capacity - offset);
    std::memcpy (destination, data + offset, first);
    std::memcpy (static_cast<unsigned char*> (destination) + first, data, numBytes - first);
}

// Writes the whole record or nothing, and returns false when it is empty, too large or does not
// fit at present.
bool SharedMemoryRing::write (const void* payload, std::size_t numBytes) noexcept
{
    if (numBytes == 0 || numBytes > maxPayloadBytes)
        return false;

    const auto write = std::atomic_ref<std::uint32_t> (control[writeField]).load (std::memory_order_relaxed);
    // Acquire: the reader has finished copying out whatever it released to us.
    const auto read = std::atomic_ref<std::uint32_t> (control[readField]).load (std::memory_order_acquire);
    const auto used = write - read;
    // Such positions are damaged, and capacity - used below would wrap to a huge free space.
    if (used > capacity)
        return false;

    const auto length = (std::uint32_t) numBytes;
    const auto need = length + lengthBytes;
    if (need > capacity - used)
        return false;

    copyIn (write, &length, lengthBytes);
    copyIn (write + lengthBytes, payload, length);
    // Release: the record's bytes are visible before the position that covers them.
    std::atomic_ref<std::uint32_t> (control[writeField]).store (write + need, std::memory_order_release);
    return true;
}

SharedMemoryRing::ReadResult SharedMemoryRing::read (std::vector<unsigned char>& scratch, std::size_t& numBytes)
{
    numBytes = 0;
    // Acquire: the bytes the writer released with this position are visible.
    const auto write = std::atomic_ref<std::uint32_t> (control[writeField]).load (std::memory_order_acquire);
    const auto read = std::atomic_ref<std::uint32_t> (control[readField]).load (std::memory_order_relaxed);
    const auto available = write - read;

    // Once a length is wrong the start of the next record is unknown, so everything up to the
    // observed write position is dropped.
    const auto discard = [this, write] {
        std::atomic_ref<std::uint32_t> (control[readField]).store (write, std::memory_order_release);
        return ReadResult::discarded;
    };

    if (available > capacity)
        return discard();
    if (available < lengthBytes)
        return ReadResult::empty;

    std::uint32_t length = 0;
    // Copied once, so the length that is checked is the length that is used.
    copyOut (read, &length, lengthBytes);
    // Sums in 64 bits: a length near 2^32 must not wrap into something small.
    const auto record = (std::uint64_t) length + lengthBytes;
    // write refuses empty payloads, so a zero length is damage too.
    if (length == 0 || record > capacity || record > available)
        return discard();

    // The buffer only grows, so numBytes, not scratch.size(), tells the record's length.
    if (scratch.size() < length)
        scratch.resize (length);
    copyOut (read + lengthBytes, scratch.data(), length);
    // Release: the bytes are copied out before the writer may reuse them.
    std::atomic_ref<std::uint32_t> (control[readField]).store (read + (std::uint32_t) record, std::memory_order_release);
    numBytes = length;
    return ReadResult::record;
}

} // namespace mxo
