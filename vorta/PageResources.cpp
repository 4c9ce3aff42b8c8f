/*
 * Serves the page's files out of a ZIP archive held in memory. A request path is turned into an
 * entry name, the archive's entries are searched in order for that name, and the match is inflated
 * into a resource whose MIME type comes from the name's extension. The archive reads through a
 * separate stream object, so construction, moving and destruction must all keep that stream alive
 * for as long as the archive.
 */
#include "PageResources.h"

#include <MxoVortaUi.h>

#include <cstring>
#include <map>

namespace vortaUi
{

namespace
{

// "/" is the document; otherwise the text after the first "/", without any query. No "/" at
// all names nothing.
juce::String entryNameForPath (const juce::String& path)
{
    if (path == "/")
        return "index.html";

    if (! path.containsChar ('/'))
        return {};

    // "/assets/app.js?v=2" gives "assets/app.js": only the first "/" is dropped, so folders inside
    // the archive stay part of the name.
    return path.fromFirstOccurrenceOf ("/", false, false).upToFirstOccurrenceOf ("?", false, false);
}

juce::String mimeTypeForName (const juce::String& entryName)
{
    // Built once, on the first call. The keys are lower case because the extension is lowered
    // before the lookup: "app.min.JS" is looked up as "js".
    static const std::map<juce::String, juce::String> types {
        { "html", "text/html" },
        { "htm", "text/html" },
        { "js", "text/javascript" },
        { "mjs", "text/javascript" },
        { "css", "text/css" },
        { "json", "application/json" },
        { "map", "application/json" },
        { "svg", "image/svg+xml" },
        { "png", "image/png" },
        { "jpg", "image/jpeg" },
        { "ico", "image/vnd.microsoft.icon" },
        { "woff2", "font/woff2" },
        { "woff", "font/woff" },
        { "txt", "text/plain" },
    };

    // A name without a "." is looked up whole.
    const auto extension = entryName.substring (entryName.lastIndexOfChar ('.') + 1).toLowerCase();
    const auto found = types.find (extension);
    return found != types.end() ? found->second : juce::String ("application/octet-stream");
}

// The lengths are compared first, so memcmp cannot read past the shorter string. Upper and lower
// case count as different.
bool sameBytes (const juce::String& a, const juce::String& b)
{
    const auto* x = a.toRawUTF8();
    const auto* y = b.toRawUTF8();
    return a.getNumBytesAsUTF8() == b.getNumBytesAsUTF8() && std::memcmp (x, y, a.getNumBytesAsUTF8()) == 0;
}

} // namespace

PageArchive::PageArchive() = default;

// The "true" makes the stream copy the bytes, so the caller may free its block afterwards.
PageArchive::PageArchive (const juce::MemoryBlock& zipBytes)
    : stream (std::make_unique<juce::MemoryInputStream> (zipBytes, true)),
      archive (std::make_unique<juce::ZipFile> (*stream))
{
}

// The "false" makes the stream read the caller's memory in place, so that memory must outlive this
// object.
PageArchive::PageArchive (const void* data, size_t size)
    : stream (std::make_unique<juce::MemoryInputStream> (data, size, false)),
      archive (std::make_unique<juce::ZipFile> (*stream))
{
}

PageArchive::PageArchive (PageArchive&& other) noexcept = default;

PageArchive& PageArchive::operator= (PageArchive&& other) noexcept
{
    if (this != &other)
    {
        // The old archive still refers to the old stream, so it has to go before the stream is
        // replaced. Moving the pointers leaves the other stream at the same heap address, so the
        // archive that comes with it still refers to a live object.
        archive.reset();
        stream = std::move (other.stream);
        archive = std::move (other.archive);
    }
    return *this;
}

PageArchive::~PageArchive() = default;

PageArchive PageArchive::embedded()
{
    int size = 0;
    const auto* data = MxoVortaUi::getNamedResource ("vortaui_zip", size);
    const auto* fileName = MxoVortaUi::getNamedResourceOriginalFilename ("vortaui_zip");

    if (data == nullptr || size < 1 || fileName == nullptr || std::strcmp (fileName, "vorta-ui.zip") != 0)
        return {};

    return { data, (size_t) size };
}

std::optional<mxo::web::Resource> PageArchive::getResource (const juce::String& path) const
{
    if (archive == nullptr)
        return std::nullopt;

    const auto name = entryNameForPath (path);
    if (name.isEmpty())
        return std::nullopt;

    for (int i = 0; i < archive->getNumEntries(); ++i)
    {
        // Should two entries share a name, the one with the lower index is served.
        if (! sameBytes (archive->getEntry (i)->filename, name))
            continue;

        std::unique_ptr<juce::InputStream> entry (archive->createStreamForEntry (i));
        if (entry == nullptr)
            return std::nullopt;

        juce::MemoryBlock bytes;
        entry->readIntoMemoryBlock (bytes);

        mxo::web::Resource resource;
        const auto* begin = static_cast<const std::byte*> (bytes.getData());
        resource.data.assign (begin, begin + bytes.getSize());
        resource.mimeType = mimeTypeForName (name);
        return resource;
    }

    return std::nullopt;
}

} // namespace vortaUi
