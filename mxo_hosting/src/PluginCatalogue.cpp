/*
 * Builds a sorted list of the installed Audio Units and VST3 plug-ins without loading their code
 * into this process. Audio Units are described from what the registry says; a VST3 bundle is
 * described from its module information, else from the cache file, and otherwise gets a stub row
 * and a place in the queue. A background thread takes queued bundles one by one, has a child
 * process load each, stores the answer in the cache file and sends a change message, after which a
 * new list() finds it there. queueLock guards the queue and scanThreadBusy, while CatalogueLock
 * covers each rewrite of the cache file, which several processes may share.
 */
#include <mxo_hosting/PluginCatalogue.h>

#include <mxo_hosting/ModuleInfo.h>

#include "CatalogueLock.h"

#include <mxo_core/support/Log.h>
#include <mxo_core/support/Paths.h>

#include <algorithm>
#include <cstdlib>

namespace mxo
{
namespace
{
    constexpr const char* scannerName = "Brevant Plugin Scanner";
    constexpr const char* catalogueLockName = "BrevantPluginCatalogue.lock";
    // What the scanner answers a start without arguments: the proof that it runs in this host.
    constexpr int scannerUsageExitCode = 2;
    // Longer than the scan thread needs to notice a stop: it polls every pollMs and then gives a
    // killed child up to one second to end.
    constexpr int stopWaitMs = 10000;
    constexpr int pollMs = 50;

    // These texts are stored in the cache file with the failure, so a changed wording shows up
    // only for bundles scanned after the change.
    const juce::String tookTooLong ("It took too long to load");
    const juce::String crashed ("It crashed while loading");
    const juce::String nothingLoaded ("No plugin could be loaded from it");

    const juce::uint32 effectType = toOSType ("aufx");
    const juce::uint32 instrumentType = toOSType ("aumu");
    const juce::uint32 musicEffectType = toOSType ("aumf");

    // The registry's name is "Maker: Name" by convention; a name without a maker is the whole text.
    void splitComponentName (const juce::String& registered, juce::String& maker, juce::String& name)
    {
        // Only the first colon splits: "Acme: Delay: Mono" gives maker "Acme" and name "Delay:
        // Mono". With nothing after the colon, as in "Acme:", the part before it becomes the name,
        // so a maker never stands without a name.
        const auto colon = registered.indexOfChar (':');
        const auto before = (colon < 0 ? registered : registered.substring (0, colon)).trim();
        const auto after = colon < 0 ? juce::String() : registered.substring (colon + 1).trim();
        if (after.isEmpty())
        {
            name = before;
            maker = {};
        }
        else
        {
            name = after;
            maker = before;
        }
    }

    // Unpacks a version held as 16 bits of major and 8 bits each of minor and patch: 0x00010203
    // reads as "1.2.3".
    juce::String versionText (juce::uint32 version)
    {
        return juce::String (version >> 16) + "." + juce::String ((version >> 8) & 0xffu) + "."
             + juce::String (version & 0xffu);
    }

    std::unique_ptr<juce::XmlElement> cacheDocument (const PluginCatalogue::Cache& cache)
    {
        auto root = std::make_unique<juce::XmlElement> ("SCANNED");
        for (const auto& [path, result] : cache)
        {
            auto* bundle = root->createNewChildElement ("BUNDLE");
            bundle->setAttribute ("path", path);
            // Milliseconds since 1970 don't fit an int attribute, so the time travels as text and
            // loadCache reads it back with getLargeIntValue.
            bundle->setAttribute ("time", juce::String (result.time));
            bundle->setAttribute ("failed", result.failed ? "1" : "0");
            bundle->setAttribute ("problem", result.problem);
            for (const auto& description : result.descriptions)
                bundle->addChildElement (description.createXml().release());
        }
        return root;
    }

    // Returns false when the folder can't be made or the file can't be written. The caller must
    // hold the CatalogueLock from before it loaded the cache, or it may overwrite what another
    // process added.
    bool writeCache (const PluginCatalogue::Cache& cache, const juce::File& file)
    {
        const auto folder = file.getParentDirectory();
        if (! folder.isDirectory() && ! folder.createDirectory())
            return false;
        return cacheDocument (cache)->writeTo (file, {});
    }

    // Orders by maker, then name, both without regard to case, then by format, so "AudioUnit"
    // stands before "VST3" for the same plug-in. Rows without a maker come first, which puts the
    // stubs of pending and failed bundles at the top.
    bool comesBefore (const CatalogueEntry& a, const CatalogueEntry& b)
    {
        const auto& x = a.description;
        const auto& y = b.description;
        if (x.manufacturerName.isEmpty() != y.manufacturerName.isEmpty())
            return x.manufacturerName.isEmpty();
        if (const auto maker = x.manufacturerName.compareIgnoreCase (y.manufacturerName); maker != 0)
            return maker < 0;
        if (const auto name = x.name.compareIgnoreCase (y.name); name != 0)
            return name < 0;
        return x.pluginFormatName.compare (y.pluginFormatName) < 0;
    }

    // The "PLUGIN" children of a cache entry or of the scanner's answer that read as descriptions.
    std::vector<juce::PluginDescription> descriptionsIn (const juce::XmlElement& parent)
    {
        std::vector<juce::PluginDescription> descriptions;
        for (const auto* plugin : parent.getChildWithTagNameIterator ("PLUGIN"))
        {
            juce::PluginDescription description;
            if (description.loadFromXml (*plugin))
                descriptions.push_back (description);
        }
        return descriptions;
    }
} // namespace

// The match is exact, and null means that the format was not registered. The manager keeps
// ownership of the format it returns.
juce::AudioPluginFormat* findFormat (juce::AudioPluginFormatManager& formats, const juce::String& name)
{
    for (auto* format : formats.getFormats())
        if (format->getName() == name)
            return format;
    return nullptr;
}

// Packs the first four characters into one number, the first in the highest byte: "aufx" becomes
// 0x61756678. A shorter text is filled up with spaces, a longer one is cut, and each character
// keeps just its low 8 bits.
juce::uint32 toOSType (const juce::String& text)
{
    juce::uint32 code = 0;
    auto characters = text.getCharPointer();
    for (int i = 0; i < 4; ++i)
    {
        const auto c = characters.isEmpty() ? juce::juce_wchar (' ') : characters.getAndAdvance();
        code = (code << 8) | ((juce::uint32) c & 0xffu);
    }
    return code;
}

// A row for a bundle whose contents are not known: the file name stands in for the plug-in's name,
// and the ids and channel counts are zero. The maker stays empty, which comesBefore uses to sort
// the row to the top.
CatalogueEntry stubFor (const juce::File& bundle, CatalogueEntry::State state, const juce::String& problem)
{
    CatalogueEntry entry;
    auto& d = entry.description;
    d.name = d.descriptiveName = bundle.getFileNameWithoutExtension();
    d.pluginFormatName = "VST3";
    d.category = "Unknown";
    d.fileOrIdentifier = bundle.getFullPathName();
    d.uniqueId = d.deprecatedUid = 0;
    d.numInputChannels = d.numOutputChannels = 0;
    d.isInstrument = false;
    entry.state = state;
    entry.problem = problem;
    return entry;
}

// For a binary at Contents/MacOS/Host the scanner is looked for in Contents/Helpers, beside the
// binary's folder and not inside it.
PluginCatalogue::Places::Places()
    : cacheFile (paths::appSupport().getChildFile ("Plugins").getChildFile ("scanned.xml")),
      // In a plug-in this is the bundle's own binary (Contents/x86_64-linux or Contents/MacOS).
      scannerFile (juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                       .getParentDirectory()
                       .getSiblingFile ("Helpers")
                       .getChildFile (scannerName))
{
}

PluginCatalogue::PluginCatalogue() : PluginCatalogue (Places()) {}

PluginCatalogue::PluginCatalogue (Places places)
    : juce::Thread ("Brevant plugin scan"),
      cacheFile (places.cacheFile),
      scannerFile (places.scannerFile),
      searchPath (places.searchPath),
      audioUnits (std::move (places.audioUnits)),
      scanTimeoutMs (places.scanTimeoutMs)
{
   #if JUCE_PLUGINHOST_AU && JUCE_MAC
    // The format manager takes ownership of the formats added here.
    formatManager.addFormat (new juce::AudioUnitPluginFormat());
   #endif
    formatManager.addFormat (new juce::VST3PluginFormat());
}

PluginCatalogue::~PluginCatalogue()
{
    // The thread uses this object's members, so it has to end before they are destroyed. A running
    // scan sees the request in waitForChild and kills its child.
    stopThread (stopWaitMs);
}

std::vector<CatalogueEntry> PluginCatalogue::list()
{
    std::vector<CatalogueEntry> rows;
    listAudioUnits (rows);
    listVst3 (rows);
    rows.erase (std::remove_if (rows.begin(), rows.end(), [] (const auto& row) { return isOwnPlugin (row.description); }),
                rows.end());
    // Stable, so rows that compare equal keep the order in which they were found, and the list
    // doesn't shuffle between calls.
    std::stable_sort (rows.begin(), rows.end(), comesBefore);
    return rows;
}

void PluginCatalogue::listAudioUnits (std::vector<CatalogueEntry>& rows)
{
    if (audioUnits == nullptr)
        return;

    for (const auto& identifier : audioUnits->identifiers())
    {
        // An identifier such as "AudioUnit:Effects/aufx,Gain,Acme" leaves "aufx,Gain,Acme": type,
        // subtype and maker. Identifiers without exactly three codes are skipped.
        const auto codesText = identifier.fromLastOccurrenceOf ("/", false, false);
        const auto codes = juce::StringArray::fromTokens (codesText, ",", "");
        if (codes.size() != 3)
            continue;

        const auto type = toOSType (codes[0]);
        const auto subtype = toOSType (codes[1]);
        const auto maker = toOSType (codes[2]);
        const auto component = audioUnits->find (type, subtype, maker);
        // The component may be gone from the registry by now, and types other than effects,
        // instruments and music effects are not listed.
        if (! component.has_value()
            || (component->type != effectType && component->type != instrumentType && component->type != musicEffectType))
            continue;

        CatalogueEntry entry;
        auto& d = entry.description;
        if (component->name.has_value())
            splitComponentName (*component->name, d.manufacturerName, d.name);
        // Covers both a component without a registered name and one whose name is blank, so the
        // row always has something to show.
        if (d.name.isEmpty())
            d.name = codesText;
        d.descriptiveName = d.name;
        d.pluginFormatName = "AudioUnit";
        d.category = component->type == instrumentType ? "Synth" : "Effect";
        d.version = component->version.has_value() ? versionText (*component->version) : juce::String();
        d.fileOrIdentifier = identifier;
        // Folding three codes into one int can give two components the same id; the identifier
        // above is what tells them apart.
        d.uniqueId = d.deprecatedUid = (int) (type ^ subtype ^ maker);
        d.isInstrument = component->type == instrumentType;
        d.numInputChannels = d.numOutputChannels = 0;
        rows.push_back (std::move (entry));
    }
}

void PluginCatalogue::listVst3 (std::vector<CatalogueEntry>& rows)
{
    auto* format = findFormat (formatManager, "VST3");
    if (format == nullptr)
        return;

    const auto cache = loadCache();
    // The scan thread clears scannerUsable once the scanner proves unable to run. Bundles not yet
    // described are then shown as Unscanned, since Pending would promise a result that isn't
    // coming.
    const auto scannerAvailable = scannerUsable.load() && scannerFile.existsAsFile();
    const auto newState = scannerAvailable ? CatalogueEntry::State::Pending : CatalogueEntry::State::Unscanned;
    // An empty search path stands for the format's default folders.
    const auto folders = searchPath.getNumPaths() > 0 ? searchPath : format->getDefaultLocationsToSearch();

    juce::StringArray toScan;
    for (const auto& path : format->searchPathsForPlugins (folders, true, false))
    {
        const juce::File bundle (path);

        // Described from its module information without running its code, and never cached. A
        // file that is no module information leaves the bundle to the scanner like any other.
        if (moduleInfo::find (bundle).existsAsFile())
        {
            if (const auto described = moduleInfo::read (bundle))
            {
                for (const auto& description : *described)
                    rows.push_back ({ description, CatalogueEntry::State::Ready, {} });
                continue;
            }
        }

        // A cached answer counts only while the stamp is equal, so a bundle replaced by an older
        // copy is scanned again too. Failures are kept in the same way: the bundle isn't tried
        // again until it changes or retryFailedBundles drops its entry.
        if (const auto cached = cache.find (path); cached != cache.end() && cached->second.time == stampOf (bundle))
        {
            if (cached->second.failed)
                rows.push_back (stubFor (bundle, CatalogueEntry::State::Failed, cached->second.problem));
            // One bundle can hold several plug-ins and then gives several rows. A failed entry has
            // no descriptions, so it adds nothing here beyond its stub.
            for (const auto& description : cached->second.descriptions)
                rows.push_back ({ description, CatalogueEntry::State::Ready, {} });
            continue;
        }

        rows.push_back (stubFor (bundle, newState, {}));
        if (scannerAvailable)
            toScan.add (path);
    }

    if (! toScan.isEmpty())
        queueForScanning (toScan);
}

void PluginCatalogue::queueForScanning (const juce::StringArray& bundles)
{
    bool start = false;
    {
        const juce::ScopedLock lock (queueLock);
        // Replaces the old queue instead of adding to it, because each listing collects all
        // bundles that still need a scan. The one being scanned right now may be in it again;
        // run() skips it once its result is cached.
        queue = bundles;
        // Set under the same lock in which run() finds the queue empty and clears the flag. Either
        // the running thread still sees the new bundles, or this call sees that a thread must be
        // started.
        start = ! scanThreadBusy;
        scanThreadBusy = true;
    }

    if (! start)
        return;

    // A thread that found the queue empty has decided to end but may not have ended yet; then
    // starting it would do nothing and the new queue would wait for the next listing.
    waitForThreadToExit (1000);
    if (! startThread (juce::Thread::Priority::low))
    {
        // Without this the flag would claim a thread that doesn't exist, and no later listing
        // would start one.
        const juce::ScopedLock lock (queueLock);
        scanThreadBusy = false;
    }
}

bool PluginCatalogue::isOwnPlugin (const juce::PluginDescription& description)
{
    // An Audio Unit is also known by the maker code that ends its identifier, which is there even
    // when the registered name has no maker part.
    return description.manufacturerName.equalsIgnoreCase ("Brevant")
        || (description.pluginFormatName == "AudioUnit" && description.fileOrIdentifier.endsWith (",Mxor"));
}

// A cache file that is missing or can't be parsed gives an empty cache, so the bundles that depend
// on it are scanned again.
PluginCatalogue::Cache PluginCatalogue::loadCache() const
{
    Cache cache;
    const auto document = juce::XmlDocument::parse (cacheFile);
    if (document == nullptr)
        return cache;

    for (const auto* bundle : document->getChildWithTagNameIterator ("BUNDLE"))
    {
        ScanResult result;
        result.time = bundle->getStringAttribute ("time").getLargeIntValue();
        result.failed = bundle->getBoolAttribute ("failed");
        result.problem = bundle->getStringAttribute ("problem");
        result.descriptions = descriptionsIn (*bundle);
        cache[bundle->getStringAttribute ("path")] = std::move (result);
    }
    return cache;
}

juce::int64 PluginCatalogue::stampOf (const juce::File& bundle)
{
    // A folder's own modification time doesn't change when a file deeper inside is rewritten, so
    // the Info.plist is the better sign of an update. The bundle itself is used when there is
    // none.
    const auto infoPlist = bundle.getChildFile ("Contents").getChildFile ("Info.plist");
    const auto& stamped = infoPlist.existsAsFile() ? infoPlist : bundle;
    return stamped.getLastModificationTime().toMilliseconds();
}

// A copy taken under the lock. The bundle being scanned is no longer in it, since run() removes a
// path before working on it.
juce::StringArray PluginCatalogue::queuedBundles() const
{
    const juce::ScopedLock lock (queueLock);
    return queue;
}

void PluginCatalogue::run()
{
    for (;;)
    {
        juce::String path;
        {
            // Held just long enough to take one path, so that list() can replace the queue during
            // a long scan.
            const juce::ScopedLock lock (queueLock);
            if (queue.isEmpty() || threadShouldExit())
            {
                scanThreadBusy = false;
                return;
            }
            path = queue[0];
            queue.remove (0);
        }

        const juce::File bundle (path);
        if (const auto cache = loadCache(); cache.count (path) > 0 && cache.at (path).time == stampOf (bundle))
            continue; // another process, or an earlier run, described it meanwhile

        auto result = scannerRuns() ? scan (bundle) : ScanResult { 0, true, false, {}, {} };
        // Must come before the result is used: a stop request kills the child, and scan() then
        // reports that the bundle took too long. Stored, that would mark a sound bundle as failed.
        if (threadShouldExit())
            break;

        if (result.scannerBlocked)
        {
            // A blocked scanner says nothing about this bundle, so nothing is cached for it. The
            // message lets listeners list again and get Unscanned rows.
            log::write ("WARN ", "The plugin scanner can't run in this host: " + scannerFile.getFullPathName());
            scannerUsable.store (false);
            sendChangeMessage();
            break;
        }

        log::write ("INFO ", "Scanned " + path + ": "
                                 + (result.failed ? result.problem : juce::String ((int) result.descriptions.size()) + " plugins"));
        {
            const CatalogueLock locked (cacheFile.getSiblingFile (catalogueLockName));
            // Loaded afresh under the lock, since another process may have added results during
            // the scan, and writing an older copy would lose them.
            auto cache = loadCache();
            cache[path] = std::move (result);
            if (! writeCache (cache, cacheFile))
                log::write ("WARN ", "Couldn't write the plugin list to " + cacheFile.getFullPathName());
        }
        // Sent after the cache is written, so that a listener calling list() finds the new result.
        sendChangeMessage();
    }

    // Reached by the breaks above, which may leave paths in the queue; the flag must still be
    // cleared so that a later listing can start the thread.
    const juce::ScopedLock lock (queueLock);
    scanThreadBusy = false;
}

// Whether the scanner runs in this host is decided once, by a start without arguments, which it
// answers with its usage code at once: a plug-in that exits with 255 while loading (as exit(-1)
// does) is then a crash of that plug-in, not a host that forbids child processes.
bool PluginCatalogue::scannerRuns()
{
    // 0 means undecided, 1 that the scanner runs and -1 that it doesn't. Once it is no longer 0
    // the probe isn't repeated.
    if (scannerCheck == 0)
    {
        juce::ChildProcess probe;
        const juce::StringArray command { scannerFile.getFullPathName() };
        if (! probe.start (command, 0))
        {
            scannerCheck = -1;
            return false;
        }

        // Polled like a scan, so that a stop request is not kept waiting.
        if (! waitForChild (probe))
            return false; // undecided: a stop, or a scanner that does not answer
        scannerCheck = probe.getExitCode() == (juce::uint32) scannerUsageExitCode ? 1 : -1;
    }
    return scannerCheck > 0;
}

PluginCatalogue::ScanResult PluginCatalogue::scan (const juce::File& bundle)
{
    ScanResult result;
    // Taken before the scan: if the bundle is updated meanwhile, the stored stamp no longer
    // matches and the next listing queues it again.
    result.time = stampOf (bundle);
    const auto fail = [&result] (const juce::String& problem) {
        result.failed = true;
        result.problem = problem;
    };

    // The scanner's output goes into a folder only this user can enter (mkdtemp makes it 0700),
    // not into the shared temporary folder, where another user could plant or swap the file.
    const auto folderTemplate = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                    .getChildFile ("brevant-scan-XXXXXX").getFullPathName().toStdString();
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer that ends in a
    // null.
    std::vector<char> folderName (folderTemplate.begin(), folderTemplate.end());
    folderName.push_back (0);
    if (::mkdtemp (folderName.data()) == nullptr)
    {
        // Without a place for its answer no scanner can run here.
        result.scannerBlocked = true;
        return result;
    }
    const juce::File folder (juce::String::fromUTF8 (folderName.data()));
    const auto output = folder.getNonexistentChildFile ("temp_" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()),
                                                        ".xml", false);

    juce::ChildProcess scanner;
    // Its output goes nowhere: a pipe nobody reads would stop a talkative plug-in.
    const juce::StringArray command { scannerFile.getFullPathName(), bundle.getFullPathName(), output.getFullPathName() };
    if (! scanner.start (command, 0))
    {
        result.scannerBlocked = true;
        folder.deleteRecursively();
        return result;
    }

    // The document decides, not the exit code: a child that wrote its full answer and then crashed
    // on the way out still counts as scanned. After a timeout the file isn't read, as it may be
    // incomplete.
    if (! waitForChild (scanner))
    {
        fail (tookTooLong);
    }
    else if (const auto document = juce::XmlDocument::parse (output); document != nullptr && document->hasTagName ("SCAN"))
    {
        result.descriptions = descriptionsIn (*document);
        if (result.descriptions.empty())
            fail (nothingLoaded);
    }
    else
    {
        // Any end without a document, 255 included once the scanner is known to run.
        fail (crashed);
    }

    folder.deleteRecursively();
    return result;
}

// Polls a started child until it ends (true), or kills it at the time limit or on a stop request
// and reaps it, which would otherwise stay behind as a zombie (false).
bool PluginCatalogue::waitForChild (juce::ChildProcess& child)
{
    const auto started = juce::Time::getMillisecondCounter();
    while (child.isRunning())
    {
        // The unsigned difference stays right when the millisecond counter wraps: from 0xFFFFFF00
        // to 0x00000100 gives 512.
        if (threadShouldExit() || juce::Time::getMillisecondCounter() - started > (juce::uint32) scanTimeoutMs)
        {
            child.kill();
            child.waitForProcessToFinish (1000);
            return false;
        }
        // Unlike a plain sleep, this ends early when stopThread notifies the thread.
        wait (pollMs);
    }
    return true;
}

// Drops the failed entries from the cache file but starts no scan itself; the next list() finds
// those bundles uncached and queues them.
void PluginCatalogue::retryFailedBundles()
{
    const CatalogueLock locked (cacheFile.getSiblingFile (catalogueLockName));
    auto document = juce::XmlDocument::parse (cacheFile);
    if (document == nullptr)
        return;

    // Collected first, because removing a child while iterating would break the iterator that
    // stands on it.
    juce::Array<juce::XmlElement*> failed;
    for (auto* child : document->getChildIterator())
        if (child->getBoolAttribute ("failed"))
            failed.add (child);
    for (auto* child : failed)
        document->removeChildElement (child, true);
    document->writeTo (cacheFile, {});
}

} // namespace mxo
