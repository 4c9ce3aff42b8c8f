#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace mxo
{

/** What a serving Vorta tells the Fenlos of the same user: where and how to reach it. */
struct VortaAnnouncement
{
    juce::String vortaId;                // lower-case dashed UUID; also the file's name
    std::int32_t pid = 0;                // the Vorta's host process
    std::int64_t processStartToken = 0;  // that process's start, microseconds since 1970; 0 unknown
    juce::String inProcessApi;           // the in-process port's address in hex; empty when not offered
    std::int32_t socketPort = 0;         // TCP port on 127.0.0.1; 0 when none
    bool sharedMemory = false;           // the Vorta scans its shared-memory folder
    juce::String hostName;
    juce::String trackName;
    std::int64_t startedAtMs = 0;        // when serving started
    std::int32_t protocol = 3;
    juce::String secret;                 // random per serving; a Fenlo's hello must carry it

    bool operator== (const VortaAnnouncement&) const = default;
};

/** The announcement files in Runtime/vortas: one per serving Vorta, readable only by the user. */
namespace vortaDirectory
{
    /** Writes or replaces the announcement file atomically (readers never see a partial file and
        a listing never sees the temporary one). Returns an error text, empty on success. */
    juce::String publish (const VortaAnnouncement& announcement);

    /** The valid announcements of live Vortas, newest first; deletes those of dead processes. */
    std::vector<VortaAnnouncement> listLive();

    /** The announcement file of a Vorta, or an invalid file when the id is not a strict identity. */
    juce::File fileFor (const juce::String& vortaId);

    /** A fresh random secret for one serving (32 hexadecimal digits). */
    juce::String newSecret();
} // namespace vortaDirectory

} // namespace mxo
