// The page's files served by path from a ZIP archive in memory: one built here, and the one
// compiled into the plug-in.
#include "PageResources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>

using vortaUi::PageArchive;

namespace
{

// Uses the stored size rather than a terminating zero, so zero bytes inside a file survive the
// copy and empty data gives an empty string.
std::string textOf (const mxo::web::Resource& resource)
{
    return { reinterpret_cast<const char*> (resource.data.data()), resource.data.size() };
}

struct Entry
{
    const char* name;
    std::string content;
    int compression; // 0 stored, 9 deflated
};

// Every name appears with distinct content, so a test can tell which entry answered.
const std::vector<Entry>& entries()
{
    // The order matters for the two "dup.txt" entries: the lookup test expects the content of the
    // earlier one. "index.html" and "Index.html" differ only in case, which shows whether names
    // are matched exactly.
    static const std::vector<Entry> list {
        { "index.html", "<p>document</p>", 9 },
        { "Index.html", "<p>other case</p>", 9 },
        { "dir/../index.html", "<p>dotted</p>", 9 },
        { "assets/", "", 0 },
        { "empty.txt", "", 9 },
        { "dup.txt", "first", 9 },
        { "dup.txt", "second", 9 },
        { "UPPER.JS", "upper();", 9 },
        { "NOEXT", "no extension", 0 },
        { "txt", "bare extension", 0 },
        { "x.htm", "htm", 9 },
        { "x.js", "js", 9 },
        { "x.mjs", "mjs", 0 },
        { "x.css", "css", 9 },
        { "x.json", "json", 9 },
        { "x.map", "map", 9 },
        { "x.svg", "svg", 9 },
        { "x.png", "png", 0 },
        { "x.jpg", "jpg", 0 },
        { "x.ico", "ico", 0 },
        { "x.woff2", "woff2", 0 },
        { "x.woff", "woff", 0 },
        { "x.txt", "txt", 9 },
        { "x.jpeg", "jpeg", 0 },
        { "x.wasm", "wasm", 0 },
        { "x.tar.gz", "gz", 0 },
        { "dot.dir/file", "dotted folder", 0 },
    };
    return list;
}

juce::MemoryBlock zipOf (const std::vector<Entry>& list)
{
    juce::ZipFile::Builder builder;
    // The builder takes ownership of each stream, hence the bare new. The last stream argument
    // makes it keep its own copy of the bytes, so the list may go away before the archive is
    // written.
    for (const auto& entry : list)
        builder.addEntry (new juce::MemoryInputStream (entry.content.data(), entry.content.size(), true),
                          entry.compression, entry.name, juce::Time::getCurrentTime());

    juce::MemoryOutputStream out;
    // An ASSERT would not compile here, because it returns without a value and this function
    // returns a block.
    EXPECT_TRUE (builder.writeToStream (out, nullptr));
    return out.getMemoryBlock();
}

struct Request
{
    const char* path;
    std::optional<std::string> content; // nothing: no answer
    // Compared only when an answer came, so rows that expect none carry an empty string.
    const char* mimeType;
};

// Checks the requests in order. A mismatch in whether there is an answer ends this call and skips
// the remaining rows, but the calling test goes on; wrong content or a wrong type is reported and
// the next row still runs.
void expectAnswers (const PageArchive& archive, const std::vector<Request>& requests)
{
    for (const auto& request : requests)
    {
        SCOPED_TRACE (request.path);
        const auto answer = archive.getResource (request.path);
        ASSERT_EQ (answer.has_value(), request.content.has_value());
        if (answer.has_value())
        {
            EXPECT_EQ (textOf (*answer), *request.content);
            EXPECT_EQ (answer->mimeType, juce::String (request.mimeType));
        }
    }
}

// The texts that follow each marker, up to the first of the closing characters.
std::vector<std::string> referencesAfter (const std::string& text, const std::string& marker, const std::string& closers)
{
    std::vector<std::string> found;
    // For "a url(x.png) b" with the marker "url(" and the closer ")", the marker is at 2, the text
    // starts at 6 and the closer is at 11, which gives "x.png". A marker with no closer after it
    // adds nothing.
    for (auto at = text.find (marker); at != std::string::npos; at = text.find (marker, at + 1))
    {
        const auto start = at + marker.size();
        const auto end = text.find_first_of (closers, start);
        if (end != std::string::npos)
            found.push_back (text.substr (start, end - start));
    }
    return found;
}

} // namespace

// The query goes from the first "?", so "/x.js?v=2?w=3" asks for "x.js". Only the bare "/" stands
// for the document; "/?x=1" finds nothing. What precedes the first slash is ignored, as
// "any/x.css" shows, but a path with no slash has no answer. Dots are not resolved:
// "/dir/../index.html" finds the entry stored under that very name.
TEST (PageResources, PathsNameEntriesExactlyAndQueriesAreDropped)
{
    const PageArchive archive (zipOf (entries()));
    ASSERT_TRUE (archive.isOpen());

    expectAnswers (archive, {
        { "/", "<p>document</p>", "text/html" },
        { "/index.html", "<p>document</p>", "text/html" },
        { "/index.html?x=1", "<p>document</p>", "text/html" },
        { "/x.js?v=2?w=3", "js", "text/javascript" },
        { "/Index.html", "<p>other case</p>", "text/html" },
        { "/INDEX.HTML", std::nullopt, "" },
        { "//index.html", std::nullopt, "" },
        { "index.html", std::nullopt, "" },
        { "", std::nullopt, "" },
        { "/?x=1", std::nullopt, "" },
        { "/./index.html", std::nullopt, "" },
        { "/dir/../index.html", "<p>dotted</p>", "text/html" },
        { "/dir/index.html", std::nullopt, "" },
        { "any/x.css", "css", "text/css" },
        { "/dup.txt", "first", "text/plain" },
        // Folders: the directory entry answers itself; nothing stands in for an index.
        { "/assets/", "", "application/octet-stream" },
        { "/assets", std::nullopt, "" },
        { "/empty.txt", "", "text/plain" },
        { "/missing.js", std::nullopt, "" },
    });
}

// Lower case applies to the type only; "/UPPER.JS" must still match its entry letter for letter.
// For "/dot.dir/file" the text after the last dot is "dir/file", which is no known type, so the
// general binary type is expected, as it is for "jpeg", "wasm" and "gz".
TEST (PageResources, TypesComeFromTheLowerCasedTextAfterTheLastDot)
{
    const PageArchive archive (zipOf (entries()));

    expectAnswers (archive, {
        { "/x.htm", "htm", "text/html" },
        { "/x.js", "js", "text/javascript" },
        { "/x.mjs", "mjs", "text/javascript" },
        { "/x.css", "css", "text/css" },
        { "/x.json", "json", "application/json" },
        { "/x.map", "map", "application/json" },
        { "/x.svg", "svg", "image/svg+xml" },
        { "/x.png", "png", "image/png" },
        { "/x.jpg", "jpg", "image/jpeg" },
        { "/x.ico", "ico", "image/vnd.microsoft.icon" },
        { "/x.woff2", "woff2", "font/woff2" },
        { "/x.woff", "woff", "font/woff" },
        { "/x.txt", "txt", "text/plain" },
        { "/UPPER.JS", "upper();", "text/javascript" },
        { "/x.jpeg", "jpeg", "application/octet-stream" },
        { "/x.wasm", "wasm", "application/octet-stream" },
        { "/x.tar.gz", "gz", "application/octet-stream" },
        { "/NOEXT", "no extension", "application/octet-stream" },
        // Without a "." the whole name is looked up.
        { "/txt", "bare extension", "text/plain" },
        { "/dot.dir/file", "dotted folder", "application/octet-stream" },
    });
}

TEST (PageResources, LargeDeflatedEntriesInflateWhole)
{
    // Larger than the inflating stream's buffer, and not very compressible.
    std::string big;
    // The fixed seed gives the same text on each run, so a failure can be repeated.
    auto random = juce::Random (7);
    // A random choice among 26 letters carries about 4.7 bits, so 100000 of them cannot deflate to
    // much less than 59 KB.
    for (int i = 0; i < 100000; ++i)
        big += (char) ('a' + random.nextInt (26));

    const PageArchive archive (zipOf ({ { "assets/big.js", big, 9 } }));
    expectAnswers (archive, { { "/assets/big.js?v=1", big, "text/javascript" } });
}

TEST (PageResources, AnArchiveWithoutEntriesAnswersNothing)
{
    const PageArchive none;
    // The 22 bytes are the text without its terminating zero. This block is no archive at all,
    // while the next one is a valid archive with an empty directory.
    const PageArchive notAZip (juce::MemoryBlock ("this is not a zip file", 22));
    const PageArchive noEntries (zipOf ({}));

    EXPECT_FALSE (none.isOpen());
    for (const auto* archive : { &none, &notAZip, &noEntries })
        expectAnswers (*archive, {
            { "/", std::nullopt, "" },
            { "/index.html", std::nullopt, "" },
            { "/assets/", std::nullopt, "" },
        });
}

// Walks the page as a browser would: references found in the document go on a work list, and each
// style sheet taken from it adds its own. Scripts are fetched but not searched for further names.
TEST (PageResources, TheEmbeddedPageServesItsDocumentAndEveryFileItNames)
{
    const auto archive = PageArchive::embedded();
    ASSERT_TRUE (archive.isOpen());

    const auto document = archive.getResource ("/");
    ASSERT_TRUE (document.has_value());
    EXPECT_EQ (document->mimeType, "text/html");
    const auto byName = archive.getResource ("/index.html");
    ASSERT_TRUE (byName.has_value());
    EXPECT_EQ (byName->data, document->data);
    // The files sit in a folder of their own, stored with its directory entry.
    expectAnswers (archive, { { "/assets/", "", "application/octet-stream" } });

    const std::map<std::string, juce::String> expectedTypes {
        { "js", "text/javascript" }, { "css", "text/css" }, { "woff2", "font/woff2" },
        { "png", "image/png" }, { "svg", "image/svg+xml" }, { "ico", "image/vnd.microsoft.icon" },
    };

    // References of the document are relative to it, those of a style sheet to the style sheet.
    std::set<std::string> served;
    std::vector<std::pair<std::string, std::string>> pending; // folder, reference
    const auto html = textOf (*document);
    // The leading space keeps longer attribute names that end in the same letters, such as
    // data-src, from matching.
    for (const auto* marker : { " src=\"", " href=\"" })
        for (const auto& reference : referencesAfter (html, marker, "\""))
            pending.emplace_back ("", reference);

    EXPECT_GE (pending.size(), 2u);
    while (! pending.empty())
    {
        // The pair is copied, not referenced, because pop_back destroys the element and the
        // reference is edited below.
        auto [folder, reference] = pending.back();
        pending.pop_back();
        SCOPED_TRACE (reference);
        // Refuses addresses on other hosts, with or without a scheme. It runs before the "data:"
        // test, so it holds for inline data too.
        ASSERT_EQ (reference.find ("//"), std::string::npos);
        if (reference.rfind ("data:", 0) == 0)
            continue;
        if (reference.rfind ("./", 0) == 0)
            reference = reference.substr (2);
        // In the folder "assets/", "./a.woff2" has become "a.woff2" and gives "assets/a.woff2";
        // "/assets/a.woff2" ignores the folder and gives the same name.
        const auto name = reference.front() == '/' ? reference.substr (1) : folder + reference;
        // A name already served is not opened again, so files that name each other cannot keep the
        // loop running.
        if (! served.insert (name).second)
            continue;

        const auto extension = name.substr (name.rfind ('.') + 1);
        // Stops at an unlisted extension, which also keeps the at() call below from throwing.
        ASSERT_EQ (expectedTypes.count (extension), 1u);

        const auto file = archive.getResource (juce::String ("/") + name);
        ASSERT_TRUE (file.has_value());
        EXPECT_FALSE (file->data.empty());
        EXPECT_EQ (file->mimeType, expectedTypes.at (extension));

        if (extension == "css")
        {
            const auto css = textOf (*file);
            // "assets/app.css" gives "assets/". Without a slash, rfind returns npos, adding 1
            // wraps to 0, and the folder is empty.
            const auto cssFolder = name.substr (0, name.rfind ('/') + 1);
            for (auto url : referencesAfter (css, "url(", ")"))
            {
                url.erase (std::remove (url.begin(), url.end(), '"'), url.end());
                url.erase (std::remove (url.begin(), url.end(), '\''), url.end());
                pending.emplace_back (cssFolder, url);
            }
        }
    }

    const auto servedOf = [&served] (const std::string& extension)
    {
        return std::count_if (served.begin(), served.end(), [&extension] (const std::string& name)
                              { return name.size() > extension.size() && name.ends_with (extension); });
    };
    EXPECT_EQ (servedOf (".js"), 1);
    EXPECT_GE (servedOf (".css"), 1);
}
