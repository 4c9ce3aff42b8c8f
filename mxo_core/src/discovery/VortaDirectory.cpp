#include <mxo_core/discovery/VortaDirectory.h>

#include <mxo_core/support/Identity.h>
#include <mxo_core/support/Json.h>
#include <mxo_core/support/Log.h>
#include <mxo_core/support/Paths.h>
#include <mxo_core/support/PrivateFiles.h>
#include <mxo_core/support/ProcessInfo.h>
#include <mxo_dsp/VarNumbers.h>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace mxo::vortaDirectory
{
namespace
{
    juce::var toVar (const VortaAnnouncement& a)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("vortaId", a.vortaId);
        o->setProperty ("pid", (int) a.pid);
        o->setProperty ("processStartToken", (juce::int64) a.processStartToken);
        o->setProperty ("inProcessApi", a.inProcessApi);
        o->setProperty ("socketPort", (int) a.socketPort);
        o->setProperty ("sharedMemory", a.sharedMemory);
        o->setProperty ("hostName", a.hostName);
        o->setProperty ("trackName", a.trackName);
        o->setProperty ("startedAtMs", (juce::int64) a.startedAtMs);
        o->setProperty ("protocol", (int) a.protocol);
        o->setProperty ("secret", a.secret);
        return juce::var (o);
    }

    VortaAnnouncement fromVar (const juce::var& o)
    {
        VortaAnnouncement a;
        a.vortaId = o["vortaId"].toString();
        a.pid = detail::toInt32 (o["pid"]);
        a.processStartToken = detail::toInt64 (o["processStartToken"]);
        a.inProcessApi = o["inProcessApi"].toString();
        a.socketPort = detail::toInt32 (o["socketPort"]);
        a.sharedMemory = detail::toBool (o["sharedMemory"]);
        a.hostName = o["hostName"].toString();
        a.trackName = o["trackName"].toString();
        a.startedAtMs = detail::toInt64 (o["startedAtMs"]);
        a.protocol = detail::toInt32 (o["protocol"]);
        a.secret = o["secret"].toString();
        return a;
    }

    // An announcement is some 400 bytes; a file much larger is none, whatever it holds.
    constexpr off_t maxAnnouncementBytes = 16 * 1024;

    /** Warnings about refused entries of one listing. Fenlos list the folder every second, so
        each refusal (the same entry, refused for the same reason) is told once, and told again
        only after a listing has gone by without it. */
    class Refusals
    {
    public:
        Refusals() = default;

        ~Refusals()
        {
            const std::scoped_lock guard (lock());
            std::erase_if (told(), [this] (const auto& key) { return seen.count (key) == 0; });
        }

        void warn (const juce::String& text, const struct stat& entry)
        {
            const auto key = text + "|" + juce::String ((juce::int64) entry.st_dev) + ":" + juce::String ((juce::int64) entry.st_ino);
            seen.insert (key);
            auto fresh = false;
            {
                const std::scoped_lock guard (lock());
                fresh = told().insert (key).second;
            }
            if (fresh)
                log::write ("WARN ", text);
        }

    private:
        static std::mutex& lock()
        {
            static std::mutex m;
            return m;
        }

        static std::set<juce::String>& told()
        {
            static std::set<juce::String> keys;
            return keys;
        }

        std::set<juce::String> seen;

        JUCE_DECLARE_NON_COPYABLE (Refusals)
    };

    // Why an entry is not this user's own and private, or null. Whoever else may write an
    // announcement could send the Fenlos to a listener of their own.
    const char* privacyFault (const struct stat& status)
    {
        if (status.st_uid != ::geteuid())
            return "owned by another user";
        if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            return "writable by group or others";
        return nullptr;
    }

    // The announcement folder opened as a folder of this user's that no one else may write,
    // or -1 when it is missing or refused.
    int openFolder (const juce::File& folder, Refusals& refusals)
    {
        const auto path = folder.getFullPathName();
        struct stat status {};
        if (::lstat (path.toRawUTF8(), &status) != 0)
            return -1; // nothing announced yet

        const auto refuse = [&] (const char* why) {
            refusals.warn ("Ignored the Vorta announcements in " + path + ": " + why, status);
            return -1;
        };
        if (S_ISLNK (status.st_mode))
            return refuse ("a symbolic link");
        if (! S_ISDIR (status.st_mode))
            return refuse ("not a folder");

        const auto fd = ::open (path.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return errno == ENOENT ? -1 : refuse (errno == ELOOP ? "a symbolic link" : "cannot be opened");

        // What was opened decides, not what the path named a moment before.
        const auto* why = ::fstat (fd, &status) != 0 ? "cannot be opened" : privacyFault (status);
        if (why == nullptr)
            return fd;
        ::close (fd);
        return refuse (why);
    }

    // The content of one announcement file: read only when it is a small regular file of this
    // user's that no one else may write, without following a link and without waiting for a
    // writer (a FIFO), at most the size limit. Nothing when it is gone, a folder, or refused.
    std::optional<juce::String> readAnnouncement (int folder, const std::string& name, const juce::String& path, Refusals& refusals)
    {
        struct stat status {};
        if (::fstatat (folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR (status.st_mode))
            return std::nullopt;

        const auto refuse = [&] (const juce::String& why) -> std::optional<juce::String> {
            refusals.warn ("Skipped the Vorta announcement " + path + ": " + why, status);
            return std::nullopt;
        };
        if (S_ISLNK (status.st_mode))
            return refuse ("a symbolic link");
        if (! S_ISREG (status.st_mode))
            return refuse ("not a regular file"); // a device is not even opened

        const auto fd = ::openat (folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
        {
            if (errno == ENOENT)
                return std::nullopt;
            return refuse (errno == ELOOP ? "a symbolic link" : "cannot be opened");
        }

        const auto tooLarge = "larger than " + juce::String ((int) maxAnnouncementBytes) + " bytes";
        juce::String why;
        if (::fstat (fd, &status) != 0)
            why = "cannot be opened";
        else if (! S_ISREG (status.st_mode))
            why = "not a regular file";
        else if (const auto* fault = privacyFault (status))
            why = fault;
        else if (status.st_size > maxAnnouncementBytes)
            why = tooLarge;

        std::string content;
        if (why.isEmpty())
        {
            // One byte more than allowed tells a file that has grown since fstat.
            content.resize ((size_t) maxAnnouncementBytes + 1);
            size_t filled = 0;
            while (filled < content.size())
            {
                const auto got = ::read (fd, content.data() + filled, content.size() - filled);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got < 0)
                    why = "cannot be read";
                if (got <= 0)
                    break;
                filled += (size_t) got;
            }
            if (filled > (size_t) maxAnnouncementBytes)
                why = tooLarge;
            content.resize (filled);
        }
        ::close (fd);

        if (why.isNotEmpty())
            return refuse (why);
        return juce::String::createStringFromData (content.data(), (int) content.size());
    }
} // namespace

juce::File fileFor (const juce::String& vortaId)
{
    const auto id = strictIdentity (vortaId);
    return id ? paths::vortasDir().getChildFile (*id + ".json") : juce::File();
}

juce::String newSecret()
{
    return privateFiles::randomHex (16);
}

juce::String publish (const VortaAnnouncement& announcement)
{
    const auto folder = paths::vortasDir();
    if (! privateFiles::createPrivateFolder (folder))
        return "Cannot create " + folder.getFullPathName();

    const auto target = fileFor (announcement.vortaId);
    if (target == juce::File())
        return "Cannot publish the vorta announcement";

    // The temporary name does not end in ".json", so a listing in between never sees it.
    const auto temporary = folder.getChildFile ("." + target.getFileName() + ".partial-" + privateFiles::randomHex (8));
    const auto text = juce::JSON::toString (toVar (announcement), true);
    if (! privateFiles::writePrivateFile (temporary, text))
    {
        temporary.deleteFile();
        return "Cannot write the vorta announcement";
    }

    if (! temporary.moveFileTo (target))
    {
        temporary.deleteFile();
        return "Cannot publish the vorta announcement";
    }

    return {};
}

std::vector<VortaAnnouncement> listLive()
{
    std::vector<VortaAnnouncement> live;
    Refusals refusals;
    const auto folder = paths::vortasDir();
    const auto folderFd = openFolder (folder, refusals);
    if (folderFd < 0)
        return live;

    auto* entries = ::fdopendir (folderFd);
    if (entries == nullptr)
    {
        ::close (folderFd);
        return live;
    }

    std::vector<std::string> names;
    while (const auto* entry = ::readdir (entries))
        if (const std::string name (entry->d_name); name.ends_with (".json"))
            names.push_back (name);

    for (const auto& name : names)
    {
        const auto text = readAnnouncement (folderFd, name, folder.getChildFile (juce::String::fromUTF8 (name.c_str())).getFullPathName(), refusals);
        if (! text.has_value())
            continue;

        const auto parsed = json::parse (*text);
        if (! parsed.has_value() || parsed->getDynamicObject() == nullptr)
            continue;

        auto record = fromVar (*parsed);
        const auto id = strictIdentity (record.vortaId);
        if (! id || record.pid < 1 || record.protocol != 3)
            continue;

        record.vortaId = *id;
        if (process::isSameProcess (record.pid, record.processStartToken))
            live.push_back (record);
        else
            ::unlinkat (folderFd, name.c_str(), 0);
    }
    ::closedir (entries); // closes folderFd too

    std::stable_sort (live.begin(), live.end(), [] (const auto& a, const auto& b) { return a.startedAtMs > b.startedAtMs; });
    return live;
}

} // namespace mxo::vortaDirectory
