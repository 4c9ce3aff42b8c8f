// The reader of a shared-memory ring on whatever the peer process left in it: the input is the
// write and read positions (4 bytes each, little-endian) and then the bytes waiting from the read
// position on. AddressSanitizer sees the data area as exactly the ring's capacity.
#include "FuzzSupport.h"

#include <mxo_core/transport/SharedMemoryRing.h>

#include <cstring>
#include <vector>

using namespace mxo;

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    if (size < 8)
        return 0;

    constexpr auto capacity = SharedMemoryRing::capacity;
    alignas (16) std::uint32_t control[4] = { capacity, 0, 0, 0 };
    std::memcpy (&control[1], data, 4);
    std::memcpy (&control[2], data + 4, 4);

    std::vector<unsigned char> area (capacity);
    const auto offset = control[2] & (capacity - 1);
    for (size_t i = 8; i < size && i - 8 < capacity; ++i)
        area[(offset + i - 8) & (capacity - 1)] = data[i];

    SharedMemoryRing ring (control, area.data());
    std::vector<unsigned char> scratch;
    for (;;)
    {
        std::size_t numBytes = 0;
        const auto result = ring.read (scratch, numBytes);
        if (result == SharedMemoryRing::ReadResult::record)
        {
            fuzz::require (numBytes >= 1 && numBytes <= SharedMemoryRing::maxPayloadBytes, "a record holds 1 to 262,140 bytes");
            protocol::decode (scratch.data(), numBytes);
            continue;
        }

        if (result == SharedMemoryRing::ReadResult::discarded)
            fuzz::require (ring.waitingBytes() == 0, "a discarded ring holds nothing");
        else
            fuzz::require (ring.waitingBytes() < 4, "an empty ring holds less than a length field");
        break;
    }

    // Whatever the peer left, the ring carries messages again afterwards.
    const char text[] = "{\"type\":\"bye\"}";
    fuzz::require (ring.write (text, sizeof (text) - 1), "a drained ring takes a message");
    std::size_t numBytes = 0;
    ring.read (scratch, numBytes); // the fewer-than-four bytes a broken peer left may precede it
    return 0;
}
