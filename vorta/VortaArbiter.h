#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace mxo
{

/** Keeps at most one Vorta of this bundle active per process: the one whose editor was opened
    most recently, else the one prepared for playback first, else none. One per bundle image
    (a function-local static). Message thread only; no locks. */
class VortaArbiter
{
public:
    struct Entry
    {
        std::int32_t id = 0;
        std::function<void (bool)> onActiveChanged; // true on becoming active, false on stepping aside
        std::int64_t preparedStamp = 0;             // 0: never prepared
        std::int64_t editorOpenedStamp = 0;         // 0: no editor opened yet
    };

    static VortaArbiter& forThisProcess();

    /** Appends an entry and returns its id; joining does not reselect. */
    std::int32_t join (std::function<void (bool)> onActiveChanged);

    /** Removes the entry; when it was active, the choice moves without calling it. */
    void leave (std::int32_t id);

    /** The first prepared stamp of an entry (later ones change nothing); then reselects. */
    void stampPrepared (std::int32_t id);

    /** A new editor-opened stamp for an entry; then reselects. */
    void stampEditorOpened (std::int32_t id);

    /** Recomputes the active entry: the old one steps aside before the new one starts. */
    void reselect();

    Entry* find (std::int32_t id) noexcept;
    int size() const noexcept { return (int) entries.size(); }
    std::optional<std::int32_t> getActiveId() const noexcept { return activeId; }

    std::vector<Entry> entries;
    std::optional<std::int32_t> activeId;
    std::int32_t nextId = 1;
    std::int64_t nextStamp = 1;
};

} // namespace mxo
