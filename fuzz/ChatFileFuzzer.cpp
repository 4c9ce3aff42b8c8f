// A saved chat file as any local process may have left it in the chats folder, opened into the
// planner session.
#include "FuzzSupport.h"
#include "NoTracks.h"

#include <mxo_core/planner/PlannerSession.h>
#include <mxo_dsp/VarNumbers.h>

#include <limits>
#include <optional>

using namespace mxo;

namespace
{
struct Harness
{
    static constexpr juce::int64 nowMs = 1767225600000;

    fuzz::NoTracks model;
    KnowledgeLibrary library;
    ProxyClient client; // never configured: nothing goes out
    ChangeHistory history;
    PlannerSession session { model, library, client, history, "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d", [] { return nowMs; } };
};

juce::String oneLine (const juce::var& value)
{
    return juce::JSON::toString (value, true);
}

/** The number after an id's first character when the rest is digits only and fits an int. */
std::optional<int> fittingIdNumber (const juce::String& id)
{
    const auto rest = id.substring (1);
    if (rest.isEmpty() || ! rest.containsOnly ("0123456789"))
        return std::nullopt;
    juce::int64 n = 0;
    for (const auto c : rest)
    {
        n = n * 10 + (c - '0');
        if (n > std::numeric_limits<int>::max())
            return std::nullopt;
    }
    return (int) n;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    static Harness harness;
    auto& session = harness.session;

    const auto input = json::parse (json::textFromBytes (data, size));
    if (! input)
        return 0;

    // Every input starts from the same kind of open chat, so that a failure repeats on its own.
    session.resetChat();
    session.nextId = 0;
    session.addEntry (ConversationEntry::Kind::user, "The chat that was open");
    const auto before = oneLine (session.chatToVar());

    const auto opened = session.openChat (*input);
    if (opened.failed())
    {
        fuzz::require (oneLine (session.chatToVar()) == before, "a refused chat leaves the open chat as it was");
        return 0;
    }

    fuzz::require (! session.busy, "an opened chat is not busy");
    fuzz::require (session.chatId == (*input)["id"].toString(), "the opened chat keeps the file's id");
    const auto savedProject = (*input)["projectId"].toString();
    fuzz::require (session.readOnly == (savedProject.isNotEmpty() && savedProject != session.projectId),
                   "exactly another project's chat opens read-only");

    // A chat saved mid-request gets one notice of its own, after the restored entries.
    const bool noticed = detail::boolOr (*input, "interrupted", false) && ! session.readOnly;
    fuzz::require (! noticed || (! session.entries.empty() && session.entries.back().kind == ConversationEntry::Kind::error),
                   "an interrupted chat of this project ends with a notice");
    const auto restored = session.entries.size() - (noticed ? 1u : 0u);

    for (const auto& entry : session.entries)
        for (const auto& id : { entry.id, entry.refId })
            if (const auto n = fittingIdNumber (id))
                fuzz::require (session.nextId >= *n, "the counter stands at or above every restored id");

    const auto written = session.chatToVar();
    const auto writtenText = oneLine (written);

    const auto drawn = session.drawId ("e");
    for (size_t i = 0; i < restored; ++i)
        fuzz::require (session.entries[i].id != drawn, "a new id never repeats a restored entry's");

    fuzz::require (session.openChat (written).wasOk() && oneLine (session.chatToVar()) == writtenText,
                   "a read chat survives its writer");

    const auto reread = json::parse (writtenText);
    fuzz::require (reread.has_value() && session.openChat (*reread).wasOk() && oneLine (session.chatToVar()) == writtenText,
                   "a written chat reads back from its text");
    return 0;
}
