/*
 * Lets processes find each other through a folder of JSON files, one for each announced vortaId.
 * publish() writes an announcement under a temporary name and moves it into place; listLive()
 * reads the folder back, keeps records whose process still runs and deletes those of ended ones.
 * Both sides rely on the same property names in toVar and fromVar.
 */
#include <mxo_core/VortaDirectory.h>

#include <mxo_core/Identity.h>
#include <mxo_core/Json.h>
#include <mxo_core/Paths.h>
#include <mxo_core/PrivateFiles.h>
#include <mxo_core/ProcessInfo.h>
#include <mxo_dsp/VarNumbers.h>

#include <algorithm>

namespace mxo::vortaDirectory
{
namespace
{
    juce::var toVar (const VortaAnnouncement& a)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("vortaId", a.vortaId);
        o->setProperty ("pid", (int) a.pid);
        // Stored as a 64-bit value and read back with toInt64, so that large tokens are not cut to
        // an int.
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

    // Does no checking: a missing text comes out empty, and listLive() decides whether the record
    // is usable.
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
} // namespace

// An id that strictIdentity refuses gives an empty File, so it never becomes part of a path.
juce::File fileFor (const juce::String& vortaId)
{
    const auto id = strictIdentity (vortaId);
    return id ? paths::vortasDir().getChildFile (*id + ".json") : juce::File();
}

juce::String newSecret()
{
    return privateFiles::randomHex (16);
}

// Returns an empty string on success, otherwise the error text. Publishing the same id again
// replaces its file.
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

    // Moved only when completely written, so a listing cannot read half an announcement.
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
    const auto folder = paths::vortasDir();
    if (! folder.isDirectory())
        return live;

    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*.json"))
    {
        const auto parsed = json::parse (file.loadFileAsString());
        if (! parsed.has_value() || parsed->getDynamicObject() == nullptr)
            continue;

        auto record = fromVar (*parsed);
        const auto id = strictIdentity (record.vortaId);
        // Files that are unreadable as a record or use another protocol are skipped but left on
        // disk.
        if (! id || record.pid < 1 || record.protocol != 3)
            continue;

        record.vortaId = *id;
        // The system reuses process ids, so the start token is compared along with the pid. Only a
        // record that fails this test has its file deleted.
        if (process::isSameProcess (record.pid, record.processStartToken))
            live.push_back (record);
        else
            file.deleteFile();
    }

    // Newest first: start times 100, 300, 200 come out as 300, 200, 100. Equal times keep the
    // order in which the files were found.
    std::stable_sort (live.begin(), live.end(), [] (const auto& a, const auto& b) { return a.startedAtMs > b.startedAtMs; });
    return live;
}

} // namespace mxo::vortaDirectory
