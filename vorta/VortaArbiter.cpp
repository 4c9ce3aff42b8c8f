/*
 * Decides which of the joined entries is active and tells the old and new holders when that
 * changes. Stamps come from one rising counter, so comparing two of them gives the order of
 * events; every stamp or departure ends in reselect, which alone makes the callbacks.
 */
#include "VortaArbiter.h"

namespace mxo
{

VortaArbiter& VortaArbiter::forThisProcess()
{
    static VortaArbiter arbiter;
    return arbiter;
}

// The pointer is good only until the next join or leave, which can move the entries.
VortaArbiter::Entry* VortaArbiter::find (std::int32_t id) noexcept
{
    for (auto& e : entries)
        if (e.id == id)
            return &e;
    return nullptr;
}

std::int32_t VortaArbiter::join (std::function<void (bool)> onActiveChanged)
{
    Entry entry;
    entry.id = nextId++;
    entry.onActiveChanged = std::move (onActiveChanged);
    entries.push_back (std::move (entry));
    return entries.back().id;
}

void VortaArbiter::leave (std::int32_t id)
{
    entries.erase (std::remove_if (entries.begin(), entries.end(), [id] (const Entry& e) { return e.id == id; }), entries.end());
    // The leaver is already erased, so it hears nothing, while a successor still gets its true.
    if (activeId == id)
        activeId.reset();
    reselect();
}

void VortaArbiter::stampPrepared (std::int32_t id)
{
    if (auto* e = find (id); e != nullptr && e->preparedStamp == 0)
    {
        e->preparedStamp = nextStamp++;
        reselect();
    }
}

void VortaArbiter::stampEditorOpened (std::int32_t id)
{
    if (auto* e = find (id))
    {
        e->editorOpenedStamp = nextStamp++;
        reselect();
    }
}

void VortaArbiter::reselect()
{
    const Entry* winner = nullptr;
    for (const auto& e : entries)
        if (e.editorOpenedStamp > 0 && (winner == nullptr || e.editorOpenedStamp > winner->editorOpenedStamp))
            winner = &e;

    // Preparation counts only if no entry has an editor stamp. With A prepared at 1 and B at 2, A
    // wins; B opening its editor at 3 takes over.
    if (winner == nullptr)
        for (const auto& e : entries)
            if (e.preparedStamp > 0 && (winner == nullptr || e.preparedStamp < winner->preparedStamp))
                winner = &e;

    const auto winnerId = winner != nullptr ? std::optional<std::int32_t> (winner->id) : std::nullopt;
    if (winnerId == activeId)
        return;

    const auto old = activeId;
    activeId = winnerId;

    // Copies: a callback may join or leave and so move the entries.
    if (old)
        if (auto* previous = find (*old); previous != nullptr && previous->onActiveChanged)
        {
            auto callback = previous->onActiveChanged;
            callback (false);
        }

    // Looked up again by id, since the first callback may have left winner dangling.
    if (winnerId)
        if (auto* next = find (*winnerId); next != nullptr && next->onActiveChanged)
        {
            auto callback = next->onActiveChanged;
            callback (true);
        }
}

} // namespace mxo
