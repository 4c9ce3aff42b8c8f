/*
 * Exercises the byte ring that carries length-prefixed records between one writer and one reader.
 * The ring lies in ordinary memory, and the tests place its two positions by hand to reach the
 * seams: the end of the data area, the wrap of the 32-bit positions, and a ring that is exactly
 * full. Damaged lengths and positions follow, which must empty the ring without touching bytes
 * outside it. The last test runs a writer and a reader on two threads at once.
 */
#include <mxo_core/transport/SharedMemoryRing.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <cstring>
#include <thread>

namespace mxo
{
namespace
{
    // Offsets are found below by masking with capacity - 1, which works only for a power of two.
    constexpr auto capacity = SharedMemoryRing::capacity;

    // A ring in plain memory: the control block and a data area of exactly the capacity, so that
    // AddressSanitizer reports any byte read or written outside it.
    struct RingMemory
    {
        // Must run before setPositions, which overwrites only the positions and relies on the rest
        // of the control block being set up.
        RingMemory() { ring.initialise(); }

        void setPositions (std::uint32_t write, std::uint32_t read)
        {
            // The positions run on freely through 32 bits and are masked only when data is
            // touched. Write minus read, modulo 2^32, is the number of bytes waiting.
            control[1] = write;
            control[2] = read;
        }

        std::uint32_t writePosition() const { return control[1]; }
        std::uint32_t readPosition() const { return control[2]; }

        // Puts a raw length field at a position, as a corrupt or hostile writer could.
        void putLength (std::uint32_t position, std::uint32_t length)
        {
            // Lowest byte first, each masked on its own, so the field may straddle the end of the
            // data area.
            for (std::uint32_t i = 0; i < 4; ++i)
                data[(position + i) & (capacity - 1)] = (unsigned char) (length >> (8 * i));
        }

        alignas (16) std::uint32_t control[4] {};
        std::vector<unsigned char> data = std::vector<unsigned char> (capacity);
        // Takes pointers to the two members above, so it has to be declared after them.
        SharedMemoryRing ring { control, data.data() };
    };

    std::vector<unsigned char> payload (std::size_t size, unsigned seed)
    {
        std::vector<unsigned char> bytes (size);
        // The pattern depends on place and seed, so a shifted byte or a swapped record shows. With
        // seed 1 the first bytes are 8 and 139.
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = (unsigned char) ((i * 131 + seed * 7 + 1) & 0xff);
        return bytes;
    }

    // The next record's payload, or nothing when the read gave no record.
    std::optional<std::vector<unsigned char>> take (SharedMemoryRing& ring)
    {
        // Empty and discarded both come back as nothing here; tests that need to tell them apart
        // call read themselves.
        std::vector<unsigned char> scratch;
        std::size_t size = 0;
        if (ring.read (scratch, size) != SharedMemoryRing::ReadResult::record)
            return std::nullopt;
        // The buffer may be longer than the record, and only its first size bytes belong to it.
        scratch.resize (size);
        return scratch;
    }
} // namespace

TEST (SharedMemoryRing, RecordsSplitAtTheEndOfTheDataAreaAndPositionsWrapPast2To32)
{
    struct Case
    {
        const char* what;
        std::uint32_t start;
    };
    // From capacity - 2, two bytes of the length lie at the end and two at the start. From
    // capacity - 6 the length fits whole, and the payload splits into two bytes and eight.
    const Case cases[] = {
        { "at the start", 0 },
        { "length field straddles the end", capacity - 2 },
        { "payload wraps", capacity - 6 },
        { "positions pass 2^32 inside the length field", 0xFFFFFFFEu },
        { "positions pass 2^32 inside the payload", 0xFFFFFFF0u },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        RingMemory memory;
        memory.setPositions (c.start, c.start);

        const auto first = payload (10, 1), second = payload (3000, 2);
        ASSERT_TRUE (memory.ring.write (first.data(), first.size()));
        ASSERT_TRUE (memory.ring.write (second.data(), second.size()));
        EXPECT_EQ (memory.ring.waitingBytes(), 4u + 10u + 4u + 3000u);

        EXPECT_EQ (take (memory.ring), first);
        EXPECT_EQ (take (memory.ring), second);
        EXPECT_EQ (take (memory.ring), std::nullopt);
        // The cast wraps the sum as the ring does: from 0xFFFFFFFE, 3018 bytes on is position
        // 3016.
        EXPECT_EQ (memory.readPosition(), (std::uint32_t) (c.start + 3018u));
        EXPECT_EQ (memory.writePosition(), memory.readPosition());
    }
}

TEST (SharedMemoryRing, FreeSpaceCountsTheLengthField)
{
    struct Case
    {
        const char* what;
        std::uint32_t read;
        std::uint32_t used;
        std::size_t size;
        bool accepted;
    };
    // A record needs four bytes more than its text: 96 + 4 fills 100 free bytes exactly, and 97 +
    // 4 is one too many. In the last row the free space, capacity minus used, would wrap to a huge
    // unsigned number, so that distance has to be refused by itself.
    const Case cases[] = {
        { "100 bytes free take 96 bytes of text", 0, capacity - 100, 96, true },
        { "100 bytes free refuse 97 bytes of text", 0, capacity - 100, 97, false },
        { "the same across the wrap of the positions", 0xFFFFFF00u, capacity - 100, 96, true },
        { "and 97 across the wrap", 0xFFFFFF00u, capacity - 100, 97, false },
        { "the longest text fits an empty ring", 12345, 0, SharedMemoryRing::maxPayloadBytes, true },
        { "one byte more fits no ring", 12345, 0, SharedMemoryRing::maxPayloadBytes + 1, false },
        { "an empty text is no record", 0, 0, 0, false },
        { "positions further apart than the capacity take nothing", 0, capacity + 8, 1, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        RingMemory memory;
        memory.setPositions (c.read + c.used, c.read);
        // At least one byte is made, so the pointer is valid in the empty case too; write is still
        // given the true size.
        const auto bytes = payload (std::max<std::size_t> (c.size, 1), 3);

        EXPECT_EQ (memory.ring.write (bytes.data(), c.size), c.accepted);
        // A refused write leaves the write position where it was, so the reader never sees half a
        // record.
        EXPECT_EQ (memory.writePosition(), (std::uint32_t) (c.read + c.used + (c.accepted ? c.size + 4 : 0)));
    }
}

TEST (SharedMemoryRing, ACorruptLengthDropsEverythingWaitingAndNothingOutsideIsRead)
{
    struct Case
    {
        const char* what;
        std::uint32_t length;
        std::uint32_t waiting;
    };
    // The sums decide: capacity - 3 plus the 4-byte field is one beyond the ring, 61 + 4 is one
    // beyond the 64 waiting, and 0xFFFFFFFF + 4 in 32 bits is 3, which would look acceptable.
    const Case cases[] = {
        { "zero length", 0, 64 },
        { "length of the whole ring", capacity, 64 },
        { "length plus its field beyond the ring", capacity - 3, capacity },
        { "length near 2^32 must not wrap into a small sum", 0xFFFFFFFFu, 64 },
        { "length beyond the bytes waiting", 61, 64 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        RingMemory memory;
        const auto start = capacity - 2; // the bad length field straddles the end too
        memory.setPositions (start + c.waiting, start);
        memory.putLength (start, c.length);

        std::vector<unsigned char> scratch;
        // Not zero, so the check below proves that a discard clears it.
        std::size_t size = 99;
        EXPECT_EQ (memory.ring.read (scratch, size), SharedMemoryRing::ReadResult::discarded);
        EXPECT_EQ (size, 0u);
        // With a bad length the start of the next record is unknown, so the reader jumps to the
        // write position.
        EXPECT_EQ (memory.readPosition(), memory.writePosition());
        EXPECT_LE (scratch.size(), capacity);

        // Later records read normally.
        const auto next = payload (20, 4);
        ASSERT_TRUE (memory.ring.write (next.data(), next.size()));
        EXPECT_EQ (take (memory.ring), next);
    }

    // Positions further apart than the ring can hold are as corrupt as a bad length.
    RingMemory memory;
    memory.setPositions (capacity + 4, 0);
    std::vector<unsigned char> scratch;
    std::size_t size = 0;
    EXPECT_EQ (memory.ring.read (scratch, size), SharedMemoryRing::ReadResult::discarded);
    EXPECT_EQ (memory.readPosition(), capacity + 4);

    // Fewer than four waiting bytes are no record yet.
    memory.setPositions (10, 7);
    // From 7 to 10 only three bytes wait. Unlike a bad length this is no damage, so the read
    // position stays and the same bytes are looked at again later.
    EXPECT_EQ (memory.ring.read (scratch, size), SharedMemoryRing::ReadResult::empty);
    EXPECT_EQ (memory.readPosition(), 7u);
}

TEST (SharedMemoryRing, AWriterThreadAndAReaderThreadSeeEveryRecordIntactAndInOrder)
{
    // The positions start just below 2^32 so that they wrap while the threads run.
    RingMemory memory;
    // 65536 bytes remain before the wrap; with the sizes below, the seventh record crosses it.
    memory.setPositions (0xFFFF0000u, 0xFFFF0000u);
    constexpr unsigned count = 4000;
    // Gives 1 to 20000 bytes, for example 1, 7920 and 15839 for the first three. Both threads
    // derive size and content from the index alone and share nothing but the ring.
    const auto sizeOf = [] (unsigned i) { return (std::size_t) 1 + (i * 7919u) % 20000u; };

    std::thread writer ([&] {
        for (unsigned i = 0; i < count; ++i)
        {
            const auto bytes = payload (sizeOf (i), i);
            while (! memory.ring.write (bytes.data(), bytes.size()))
                std::this_thread::yield(); // full: wait for the reader
        }
    });

    std::vector<unsigned char> scratch;
    unsigned received = 0, intact = 0;
    while (received < count)
    {
        std::size_t size = 0;
        const auto result = memory.ring.read (scratch, size);
        ASSERT_NE (result, SharedMemoryRing::ReadResult::discarded);
        if (result == SharedMemoryRing::ReadResult::empty)
        {
            std::this_thread::yield();
            continue;
        }
        const auto expected = payload (sizeOf (received), received);
        // The size is compared first, so memcmp never runs past the expected bytes. A lost or
        // swapped record would fail here, as the expected one follows from the count received.
        intact += size == expected.size() && std::memcmp (scratch.data(), expected.data(), size) == 0 ? 1u : 0u;
        ++received;
    }
    writer.join();
    EXPECT_EQ (intact, count);
    EXPECT_EQ (memory.ring.waitingBytes(), 0u);
}

} // namespace mxo
