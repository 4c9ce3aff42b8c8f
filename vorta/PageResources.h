#pragma once

#include <mxo_core/support/WebResource.h>

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>

namespace vortaUi
{

/** The page's files, read from one ZIP archive in memory and served by path to the page's view.
    Nothing is extracted or cached: each request inflates its entry again. Built once, then only
    read; message thread. */
class PageArchive
{
public:
    /** An archive with no entries: it answers nothing. */
    PageArchive();

    /** An archive over a copy of these bytes (bytes that are not a ZIP file give no entries). */
    explicit PageArchive (const juce::MemoryBlock& zipBytes);

    /** The page compiled into the plug-in, read in place; empty when this build lacks it. */
    static PageArchive embedded();

    PageArchive (PageArchive&&) noexcept;
    PageArchive& operator= (PageArchive&&) noexcept;
    ~PageArchive();

    /** False when there is no archive at all (the embedded page was missing). */
    bool isOpen() const noexcept { return archive != nullptr; }

    /** The file that a path of the page's root names ("/" is the document; a query is ignored),
        with its MIME type; nothing when no entry has exactly that name. */
    std::optional<mxo::web::Resource> getResource (const juce::String& path) const;

private:
    PageArchive (const void* data, size_t size);

    // The archive reads through the stream, which it does not own: stream first, archive second.
    std::unique_ptr<juce::MemoryInputStream> stream;
    std::unique_ptr<juce::ZipFile> archive;
};

} // namespace vortaUi
