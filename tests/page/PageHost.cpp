// A Vorta with its editor's bridge and two real Fenlos ("Lead Vox" on a 1 kHz sine, "Bass DI" on a
// 100 Hz sine) processing audio in a session runner, for the page's tests in a real browser. The
// editor's web view is replaced by one that prints the address it is asked to open
// ("PAGE <url>"), once both Fenlos are connected and heard, and pushes the editor's events through the bridge.
// The planning and account services are one stand-in: signing in shows the code "WDJB-MJHT" and
// is approved at the second poll (the account then has 42 credits); the first request lists the
// tracks, analyses the Lead Vox and proposes a bell cut of 6 dB at 1 kHz on it ("Tame the
// harshness"); every later one is answered with the text "PLANNER_ANSWER". Pages the Vorta would open in the browser are only printed
// ("OPENED <url>"). Reads commands from its standard input:
//   change       the Vorta's state changes (the page is pushed a new state)
//   mark <name>  notes where the Lead Vox's audio is now
// and quits when its input ends (or after 180 s), printing for each mark the RMS level of the Lead
// Vox's output from 0.3 s to 0.8 s after it: "LEVEL <name> <dBFS>". Runs under an
// application-support folder of its own.

#include "FenloProcessor.h"
#include "SessionRunner.h"
#include "StandInHttpServer.h"
#include "TempAppSupport.h"
#include "WavLevels.h"
#include "VortaEditor.h"
#include "VortaProcessor.h"
#include "WebBridge.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{

struct PrintedView : vortaUi::PageView
{
    explicit PrintedView (mxo::web::Bridge& b) : bridge (b) {}

    juce::Component& getComponent() override { return component; }
    void navigate (const juce::String& url) override { address = url; }
    bool isPageLoaded() const override { return true; }
    bool isPageVisible() const override { return true; }
    void emit (const juce::String& eventName, const juce::var& payload) override { bridge.emit (eventName, payload); }

    mxo::web::Bridge& bridge;
    juce::Component component;
    juce::String address;
};

juce::AudioProcessor::TrackProperties named (const char* name)
{
    juce::AudioProcessor::TrackProperties properties;
    properties.name = name;
    return properties;
}

mxo::host::SignalSpec sine (double frequencyHz, double levelDb)
{
    mxo::host::SignalSpec spec;
    spec.kind = mxo::host::SignalSpec::Kind::Sine;
    spec.frequencyHz = frequencyHz;
    spec.levelDb = levelDb;
    return spec;
}

/** An answer of the planning service that calls one tool. */
std::string toolUse (const char* id, const char* name, const juce::String& input)
{
    return R"({"message":{"stop_reason":"tool_use","content":[{"type":"tool_use","id":")" + std::string (id) + R"(","name":")" + name
         + R"(","input":)" + input.toStdString() + "}]}}";
}

std::string proposal (const juce::String& voxId)
{
    return toolUse ("tu3", "propose_plan",
                    R"({"intent":"Tame the harshness","explain":"A cut at 1 kHz.","confidence":0.8,"targets":[")" + voxId
                        + R"("],"moves":[{"track_id":")" + voxId
                        + R"(","why":"Harsh at 1 kHz","source":"user:tame the harshness","type":"eq.bell","settings":[)"
                          R"({"name":"freq_hz","value":1000},{"name":"gain_db","value":-6},{"name":"q","value":1}]}]})");
}

} // namespace

int main()
{
    // Never the user's own keyring.
    ::setenv ("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/mxo-test-bus", 1);

    const juce::ScopedJuceInitialiser_GUI juce;
    const mxo::test::ScopedAppSupportDir appSupport;
    mxo::test::StandInHttpServer planner;
    planner.script ("GET", "/healthz", { 200, R"({"ok":true})" });
    planner.script ("POST", "/api/device/code",
                    { 200, R"({"device_code": "dc-1", "user_code": "WDJB-MJHT", "verification_uri": ")" + planner.url()
                               + R"(/device", "expires_in": 600, "interval": 1})" });
    planner.script ("POST", "/api/device/token", { 400, R"({"error": "authorization_pending"})" });
    planner.script ("POST", "/api/device/token", { 200, R"({"access_token": "k3y", "token_type": "Bearer"})" });
    for (const auto* method : { "GET", "POST" })
        planner.script (method, "/v1/account", { 200, R"({"credits": {"balance": 42}})" });
    const auto config = juce::String (R"({"proxyUrl": ")") + planner.url() + R"(", "siteUrl": ")" + planner.url() + "\"}";
    if (! appSupport.folder().getChildFile ("config.json").replaceWithText (config, false, false, "\n"))
    {
        std::cerr << "could not write config.json" << std::endl;
        return 1;
    }

    std::atomic<bool> inputEnded { false };
    std::atomic<int> changes { 0 };
    std::mutex marksLock;
    std::vector<std::string> marksAsked;
    std::thread input ([&]
    {
        std::string line;
        while (std::getline (std::cin, line))
        {
            if (line == "change")
                ++changes;
            else if (line.rfind ("mark ", 0) == 0)
            {
                const std::lock_guard guard (marksLock);
                marksAsked.push_back (line.substr (5));
            }
        }
        inputEnded = true;
    });
    std::vector<std::pair<std::string, juce::int64>> marks;
    const auto voxOutput = appSupport.folder().getChildFile ("vox.wav");

    juce::String failure;
    {
        VortaProcessor vorta;
        FenloProcessor vox, bass;
        vox.updateTrackProperties (named ("Lead Vox"));
        bass.updateTrackProperties (named ("Bass DI"));
        vorta.openPage = [] (const juce::String& url) { std::cout << "OPENED " << url << std::endl; };
        if (auto* account = vorta.getAccount())
            account->openPage = [] (const juce::URL& url) { std::cout << "OPENED " << url.toString (true) << std::endl; };

        PrintedView* view = nullptr;
        auto editor = std::make_unique<VortaEditor> (vorta, [&view] (mxo::web::Bridge& bridge, const juce::String&)
        {
            auto printed = std::make_unique<PrintedView> (bridge);
            view = printed.get();
            return printed;
        });

        std::vector<mxo::host::TrackSetup> tracks (3);
        tracks[0].name = "Lead Vox";
        tracks[0].processor = &vox;
        tracks[0].source = sine (1000.0, -18.0);
        tracks[0].output = voxOutput;
        tracks[1].name = "Bass DI";
        tracks[1].processor = &bass;
        tracks[1].source = sine (100.0, -18.0);
        tracks[2].name = "Master";
        tracks[2].processor = &vorta;
        tracks[2].source = sine (440.0, -24.0);

        auto printed = false;
        auto changesSeen = 0;
        mxo::host::RunOptions options;
        options.seconds = 180.0;
        options.until = [&]
        {
            if (! printed)
            {
                // Connected and heard: the planner's plans are checked against what the tracks sound like.
                const auto connected = [&vorta] (const juce::String& id) {
                    const auto record = vorta.getRegistry().getTrack (id);
                    return record.has_value() && record->connected && record->analysis.hasAudio;
                };
                const auto voxId = vox.getHost().getFenloId();
                if (view != nullptr && vorta.isActive() && connected (voxId) && connected (bass.getHost().getFenloId()))
                {
                    planner.script ("POST", "/v1/planner/turn", { 200, toolUse ("tu1", "list_tracks", "{}") });
                    planner.script ("POST", "/v1/planner/turn", { 200, toolUse ("tu2", "analyze_track", R"({"track_id":")" + voxId + "\"}") });
                    planner.script ("POST", "/v1/planner/turn", { 200, proposal (voxId) });
                    planner.script ("POST", "/v1/planner/turn",
                                    { 200, R"({"message":{"content":[{"type":"text","text":"PLANNER_ANSWER"}],"stop_reason":"end_turn"}})" });
                    std::cout << "PAGE " << view->address << std::endl;
                    printed = true;
                }
            }
            for (; changesSeen < changes.load(); ++changesSeen)
                vorta.chatChanged();
            {
                const std::lock_guard guard (marksLock);
                juce::int64 at = 0;
                if (const auto* head = vox.getPlayHead())
                {
                    const auto position = head->getPosition();
                    if (position.hasValue())
                        at = position->getTimeInSamples().orFallback (0);
                }
                for (const auto& name : marksAsked)
                    marks.emplace_back (name, at);
                marksAsked.clear();
            }
            return inputEnded.load();
        };

        std::vector<mxo::host::TrackResult> results;
        failure = mxo::host::SessionRunner::run (tracks, options, results);
        editor.reset();
    }
    input.join(); // the tests end the input

    // The runner's rate is 48 kHz: 0.3 s to 0.8 s after each mark.
    const auto audio = mxo::test::readWav (voxOutput);
    for (const auto& [name, at] : marks)
        std::cout << "LEVEL " << name << " " << mxo::test::windowRmsDb (audio, at + 14'400, at + 38'400) << std::endl;


    if (failure.isNotEmpty())
    {
        std::cerr << "the session did not run: " << failure << std::endl;
        return 1;
    }
    return 0;
}
