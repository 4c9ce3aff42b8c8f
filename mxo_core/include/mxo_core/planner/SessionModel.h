#pragma once

#include <mxo_core/protocol/Messages.h>
#include <mxo_core/protocol/PluginReports.h>
#include <mxo_dsp/AnalysisSnapshot.h>
#include <mxo_dsp/ChainSettings.h>

#include <map>
#include <optional>
#include <vector>

namespace mxo
{

/** The Vorta registry's record of one Fenlo instance; a plain value, copied deeply. */
struct TrackState
{
    juce::String fenloId; // also the registry's key
    juce::String trackName;
    juce::String label;
    juce::String role;
    protocol::PluginKind kind = protocol::PluginKind::audio;
    TransportKind transport = TransportKind::socket;
    bool connected = false;
    ChainSettings chain;
    std::optional<MidiSettings> midi;
    AnalysisSnapshot analysis;
    bool auditioning = false;
    std::vector<HostedPluginState> plugins;

    /** The label, else the track name, else "Untitled track". */
    juce::String displayName() const;
};

/** How the planner reads the tracks and sends settings and hosted-plug-in changes. The registry
    implements it. Message thread only. */
class SessionModel
{
public:
    virtual ~SessionModel() = default;

    virtual std::vector<TrackState> getTracks() const = 0;
    virtual std::optional<TrackState> getTrack (const juce::String& fenloId) const = 0;
    virtual bool sendSettings (const std::map<juce::String, ChainSettings>& chainByFenloId, bool audition,
                               const juce::String& requestId, const juce::String& label) = 0;
    virtual bool sendPluginChanges (const std::map<juce::String, std::vector<PluginChange>>& changesByFenloId,
                                    bool audition, const juce::String& requestId, const juce::String& label) = 0;
    virtual void endAudition (const juce::StringArray& fenloIds, const juce::String& requestId) = 0;
};

} // namespace mxo
