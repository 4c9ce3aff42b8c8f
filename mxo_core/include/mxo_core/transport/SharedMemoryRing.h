#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mxo
{

/** One direction of a shared-memory channel: a single-producer, single-consumer ring of records
    (a 4-byte little-endian length, then that many payload bytes) in memory that the peer process
    maps too. The control block is {capacity, write position, read position, reserved}; positions
    run free modulo 2^32 and address byte (position AND (capacity - 1)); a record's length and
    payload may both wrap at the end of the data area.

    Neither side trusts what the other wrote: the capacity is this build's constant, and every
    position and length read from the shared memory is checked before it is used, so a corrupt
    ring loses its waiting bytes but never leads a read or a write outside the data area.
    Positions are stored with release and loaded with acquire, after and before the bytes they
    cover. One thread writes, one thread reads. */
class SharedMemoryRing
{
public:
    static constexpr std::uint32_t capacity = 0x40000; // a power of two, so it divides 2^32
    static constexpr std::size_t controlBytes = 16;
    static constexpr std::uint32_t lengthBytes = 4;

    /** The largest payload, and only into an empty ring: the length field takes 4 bytes. */
    static constexpr std::size_t maxPayloadBytes = capacity - lengthBytes;

    /** A view of a control block (16 bytes, 4-byte aligned) and its data area (capacity bytes). */
    SharedMemoryRing (void* control, void* data) noexcept;

    /** Writes a fresh control block {capacity, 0, 0, 0}; only before the peer can see the ring. */
    void initialise() noexcept;

    /** Writer: appends one record. False, with nothing written, when the payload is empty or
        longer than maxPayloadBytes, when record and length do not fit in the free space (a full
        ring drops the message; nothing waits), or when the positions are inconsistent. */
    bool write (const void* payload, std::size_t numBytes) noexcept;

    enum class ReadResult
    {
        empty,     // fewer than 4 bytes wait
        record,    // one payload taken
        discarded  // the ring was inconsistent; every waiting byte was dropped
    };

    /** Reader: takes the next record's payload into the front of scratch (grown when needed,
        never shrunk) and sets numBytes. A record whose length is 0, or longer than the ring or
        than the bytes waiting, or positions further apart than the capacity, make the reader
        drop everything waiting (read position = write position); later records read normally. */
    ReadResult read (std::vector<unsigned char>& scratch, std::size_t& numBytes);

    /** The bytes between the positions (unsigned 32-bit difference). */
    std::uint32_t waitingBytes() const noexcept;

private:
    void copyIn (std::uint32_t position, const void* source, std::uint32_t numBytes) noexcept;
    void copyOut (std::uint32_t position, void* destination, std::uint32_t numBytes) const noexcept;

    std::uint32_t* const control;
    unsigned char* const data;
};

} // namespace mxo
