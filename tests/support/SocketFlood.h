#pragma once

#include <mxo_core/transport/SocketConnection.h>

#include <juce_core/juce_core.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Part of the sanitizer runtimes' allocator interface; GCC ships no header for it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
 #include <malloc.h>
#endif

/** Tools for tests that flood a local server as a hostile process on the same machine would:
    raw loopback sockets, frames of the socket transport, and a sampler of what the flood costs
    this process. */
namespace mxo::test::flood
{

/** A blocking TCP connection to 127.0.0.1:port, or -1. */
inline int openSocket (int port)
{
    const auto fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;

    const auto address = SocketConnection::loopbackAddress (port);
    if (::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0)
        return fd;

    ::close (fd);
    return -1;
}

/** Writes everything, or false once the connection failed. Never raises SIGPIPE. */
inline bool sendAll (int fd, const void* data, std::size_t bytes)
{
    auto* p = static_cast<const char*> (data);
    while (bytes > 0)
    {
        const auto n = ::send (fd, p, bytes, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        bytes -= (std::size_t) n;
    }
    return true;
}

/** The header of a frame of the socket transport: magic and little-endian payload length. */
inline std::vector<char> header (std::uint32_t length)
{
    std::vector<char> bytes (8);
    const std::uint32_t magic = 0x4D584F46;
    for (int i = 0; i < 4; ++i)
    {
        bytes[(std::size_t) i] = (char) (magic >> (8 * i));
        bytes[(std::size_t) (4 + i)] = (char) (length >> (8 * i));
    }
    return bytes;
}

/** One whole frame. */
inline std::vector<char> frame (const void* payload, std::uint32_t length)
{
    // Sized once and filled, rather than grown by insert, which GCC's array-bounds check
    // misreads when inlined at -O2.
    auto bytes = header (length);
    bytes.resize (8 + (std::size_t) length);
    if (length > 0)
        std::memcpy (bytes.data() + 8, payload, length);
    return bytes;
}

inline std::vector<char> frame (const juce::String& text)
{
    return frame (text.toRawUTF8(), (std::uint32_t) text.getNumBytesAsUTF8());
}

/** Lets this process open as many files as its hard limit allows. */
inline void raiseOpenFileLimit()
{
    rlimit limit {};
    if (::getrlimit (RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max)
    {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit (RLIMIT_NOFILE, &limit);
    }
}

/** Heap bytes in use by the whole process. Under the sanitizers memory freed into their
    quarantine counts as freed: this is what the process holds, while its resident size also
    shows the quarantine. */
inline std::int64_t heapBytes()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return (std::int64_t) __sanitizer_get_current_allocated_bytes();
#else
    return (std::int64_t) ::mallinfo2().uordblks;
#endif
}

inline std::int64_t residentBytes()
{
    long pages = 0, resident = 0;
    if (auto* f = ::fopen ("/proc/self/statm", "r"))
    {
        if (::fscanf (f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        ::fclose (f);
    }
    return (std::int64_t) resident * ::sysconf (_SC_PAGESIZE);
}

inline int threadCount()
{
    int n = 0;
    if (auto* d = ::opendir ("/proc/self/task"))
    {
        while (auto* e = ::readdir (d))
            n += e->d_name[0] != '.' ? 1 : 0;
        ::closedir (d);
    }
    return n;
}

/** The names of this process's threads. */
inline juce::StringArray threadNames()
{
    juce::StringArray names;
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        names.add (task.getChildFile ("comm").loadFileAsString().trim());
    return names;
}

/** How many of this process's threads have a name that starts so. */
inline int threadsNamed (const juce::String& start)
{
    int n = 0;
    for (const auto& name : threadNames())
        n += name.startsWith (start) ? 1 : 0;
    return n;
}

/** Samples the process's heap, resident size and threads every few milliseconds from its own
    thread, keeping the peaks above what they were at construction. */
class Peaks
{
public:
    Peaks() : heap0 (heapBytes()), resident0 (residentBytes()), threads0 (threadCount())
    {
        sampler = std::thread ([this] {
            while (! done.load())
            {
                sample();
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
            }
        });
    }

    ~Peaks() { stop(); }

    void stop()
    {
        if (sampler.joinable())
        {
            done = true;
            sampler.join();
            sample();
        }
    }

    std::int64_t heapGrowth() const { return heap.load() - heap0; }
    std::int64_t residentGrowth() const { return resident.load() - resident0; }
    int threadGrowth() const { return threads.load() - 1 - threads0; } // less the sampler

    juce::String describe() const
    {
        return "heap +" + juce::String (heapGrowth() / 1024) + " KiB, resident +" + juce::String (residentGrowth() / 1024)
               + " KiB, threads +" + juce::String (threadGrowth());
    }

private:
    void sample()
    {
        heap = std::max (heap.load(), heapBytes());
        resident = std::max (resident.load(), residentBytes());
        threads = std::max (threads.load(), threadCount());
    }

    const std::int64_t heap0, resident0;
    const int threads0;
    std::atomic<std::int64_t> heap { 0 }, resident { 0 };
    std::atomic<int> threads { 0 };
    std::atomic<bool> done { false };
    std::thread sampler;
};

/** A flooding client on a thread of its own: runs the body until it returns or stop() is
    called; stop() also shuts down every socket the body registered, so that a write blocked
    on a server that no longer reads returns. */
class Flooder
{
public:
    using Body = std::function<void (Flooder&)>;

    explicit Flooder (Body body)
    {
        worker = std::thread ([this, b = std::move (body)] {
            b (*this);
            finished = true;
        });
    }

    ~Flooder() { stop(); }

    bool shouldStop() const { return stopping.load(); }
    bool hasFinished() const { return finished.load(); }

    /** Opens a connection the flooder owns; -1 on failure. */
    int open (int port)
    {
        const auto fd = openSocket (port);
        if (fd >= 0)
        {
            const std::lock_guard guard (mutex);
            sockets.push_back (fd);
            // Opened while stop() was shutting the others down: a body blocked on it would never return.
            if (stopping)
                ::shutdown (fd, SHUT_RDWR);
        }
        return fd;
    }

    /** Closes one of its connections. */
    void close (int fd)
    {
        const std::lock_guard guard (mutex);
        sockets.erase (std::remove (sockets.begin(), sockets.end(), fd), sockets.end());
        ::close (fd);
    }

    void stop()
    {
        {
            const std::lock_guard guard (mutex);
            stopping = true;
            for (auto fd : sockets)
                ::shutdown (fd, SHUT_RDWR);
        }
        if (worker.joinable())
            worker.join();
        for (auto fd : sockets)
            ::close (fd);
        sockets.clear();
    }

    std::atomic<int> counter { 0 };          // whatever the body counts
    std::atomic<std::int64_t> bytes { 0 };   // and what it sent

private:
    mutable std::mutex mutex;
    std::vector<int> sockets;
    std::atomic<bool> stopping { false }, finished { false };
    std::thread worker;
};

} // namespace mxo::test::flood
