#pragma once

#include <mxo_hosting/AuRegistry.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <map>
#include <memory>
#include <vector>

namespace mxo
{

/** One row of the plug-in catalogue. */
struct CatalogueEntry
{
    enum class State
    {
        Ready = 0,    ///< described
        Pending = 1,  ///< queued for the scanner
        Failed = 2,   ///< the scanner failed on it (see problem)
        Unscanned = 3 ///< not described: the scanner cannot run in this host; it can still be picked
    };

    juce::PluginDescription description;
    State state = State::Ready;
    juce::String problem;
};

/** The first format of the manager whose name is exactly this ("AudioUnit", "VST3"); null when
    there is none. */
juce::AudioPluginFormat* findFormat (juce::AudioPluginFormatManager&, const juce::String& name);

/** The four-character code of a text: its first four characters (each modulo 256) from the highest
    byte down, missing ones as spaces. */
juce::uint32 toOSType (const juce::String& text);

/** The placeholder row of a VST3 bundle that has no description yet: named after the bundle. */
CatalogueEntry stubFor (const juce::File& bundle, CatalogueEntry::State state, const juce::String& problem);

/** The process-wide catalogue of the plug-ins of other makers that a Fenlo can host, shared by
    every Fenlo of the bundle through juce::SharedResourcePointer (the first holder creates it, the
    last one deletes it). It lists Audio Units from the system's registry and VST3 bundles from the
    VST3 folders: a bundle with module information is described from it, any other one from the
    cache file that every Fenlo process shares, or, once per new or changed bundle, by the scanner
    program in a process of its own, started from the scan thread. It owns the format manager that
    the slot racks create plug-in instances through. */
class PluginCatalogue : public juce::ChangeBroadcaster,
                       private juce::Thread
{
public:
    /** What is known about one VST3 bundle. */
    struct ScanResult
    {
        /** The bundle's modification stamp (ms since the epoch) when it was scanned. */
        juce::int64 time = 0;
        /** The scanner cannot run in this host; never stored. */
        bool scannerBlocked = false;
        bool failed = false;
        juce::String problem;
        std::vector<juce::PluginDescription> descriptions;
    };

    /** The cache by bundle path; juce::String's order compares code points, which is the byte order
        of their UTF-8. */
    using Cache = std::map<juce::String, ScanResult>;

    /** Where a catalogue looks; the product's places by default, tests give their own. */
    struct Places
    {
        Places();

        /** "Plugins"/"scanned.xml" in the application-support folder. */
        juce::File cacheFile;
        /** "Helpers"/"Brevant Plugin Scanner" beside the folder of this bundle's binary. */
        juce::File scannerFile;
        /** VST3 folders to search; empty selects the VST3 format's default locations. */
        juce::FileSearchPath searchPath;
        /** The Audio Unit registry; none on this platform. */
        std::shared_ptr<AuRegistry> audioUnits;
        /** Time limit of one scanner run. */
        int scanTimeoutMs = 60000;
    };

    PluginCatalogue();
    explicit PluginCatalogue (Places);
    /** Stops the scan thread (up to 10 s): a running scan is killed and its result dropped. */
    ~PluginCatalogue() override;

    /** Every plug-in that can be hosted, sorted, without the maker's own. May queue VST3 bundles
        for the scanner and start the scan thread. Message thread. */
    std::vector<CatalogueEntry> list();

    /** The maker's own plug-ins, which a Fenlo never hosts. */
    static bool isOwnPlugin (const juce::PluginDescription&);

    /** The cache file's contents; empty when it is missing or unreadable. Any thread. */
    Cache loadCache() const;

    /** The modification stamp by which a cached bundle is known: that of its Contents/Info.plist
        when there is one, else that of the bundle; 0 when neither can be read. */
    static juce::int64 stampOf (const juce::File& bundle);

    /** Describes one bundle in a scanner process of its own, within the time limit (the stop
        request of the scan thread ends it early). Scan thread. */
    ScanResult scan (const juce::File& bundle);

    /** Forgets every failed bundle in the cache file, so that the next list() queues them again
        (the browser's "try failed plugins again"). Message thread. */
    void retryFailedBundles();

    /** Full paths of the bundles still waiting for the scanner, first first. */
    juce::StringArray queuedBundles() const;

    /** False once the scanner turned out not to run in this host. */
    bool isScannerUsable() const noexcept { return scannerUsable.load(); }

    bool isScanning() const { return isThreadRunning(); }

    /** Slots create plug-in instances through it; the browser finds a row's format in it. */
    juce::AudioPluginFormatManager formatManager;

    const juce::File cacheFile;
    const juce::File scannerFile;

private:
    void run() override;
    void listAudioUnits (std::vector<CatalogueEntry>& rows);
    void listVst3 (std::vector<CatalogueEntry>& rows);
    void queueForScanning (const juce::StringArray& bundles);
    bool scannerRuns();
    bool waitForChild (juce::ChildProcess& child);

    std::atomic<bool> scannerUsable { true };
    const juce::FileSearchPath searchPath;
    const std::shared_ptr<AuRegistry> audioUnits;
    const int scanTimeoutMs;

    juce::CriticalSection queueLock;
    juce::StringArray queue;
    /** Under queueLock: the scan thread has work and has not yet decided to end. */
    bool scanThreadBusy = false;
    /** Scan thread only: 0 until the scanner was tried, then 1 when it runs here, -1 when not. */
    int scannerCheck = 0;

    JUCE_DECLARE_NON_COPYABLE (PluginCatalogue)
};

} // namespace mxo
