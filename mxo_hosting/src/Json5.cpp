/*
 * Turns JSON5 text into a juce::var by recursive descent. parse() first refuses text that is too
 * long, holds a NUL or is not valid UTF-8, then hands it to a Reader with a single cursor, pos.
 * value() picks a reading method from the next character, and object() and array() call it again
 * for their contents. A nullopt from a reading method is passed up and ends the whole parse, so a
 * method that fails need not put pos or depth back.
 */
#include "Json5.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_set>

namespace mxo::json5
{
namespace
{
    // An object's members go into a juce::NamedValueSet, which looks each name up one by one,
    // and each new name into JUCE's sorted pool of identifiers: caps on the members of an object
    // and on the different names in the whole text keep a text of many names from costing its
    // length squared.
    constexpr int maxMembers = 256;
    constexpr size_t maxNames = 4096;

    // Lies above 0x10ffff, so it cannot be mistaken for a decoded character.
    constexpr std::uint32_t invalidCodePoint = 0xffffffff;

    bool isLineTerminator (std::uint32_t c) noexcept
    {
        return c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029;
    }

    bool isSpace (std::uint32_t c) noexcept
    {
        // The line terminators are in this list too, so skipSpace() needs no case of its own for
        // them. 0xfeff lets a byte order mark before the value pass as space.
        switch (c)
        {
            case '\t': case '\n': case 0x0b: case 0x0c: case '\r': case ' ':
            case 0xa0: case 0x1680: case 0x2028: case 0x2029: case 0x202f: case 0x205f:
            case 0x3000: case 0xfeff:
                return true;
            default:
                return c >= 0x2000 && c <= 0x200a;
        }
    }

    bool isDigit (std::uint32_t c) noexcept { return c >= '0' && c <= '9'; }

    // Callers test for a negative result. They pass single bytes, and a byte of a multi-byte
    // character gives -1 like any other non-digit.
    int hexValue (std::uint32_t c) noexcept
    {
        if (isDigit (c)) return (int) (c - '0');
        if (c >= 'a' && c <= 'f') return (int) (c - 'a' + 10);
        if (c >= 'A' && c <= 'F') return (int) (c - 'A' + 10);
        return -1;
    }

    // Bare keys: ASCII letters, '$' and '_' (and digits after the first), and any other
    // character beyond ASCII that is not a space.
    bool isIdentifierStart (std::uint32_t c) noexcept
    {
        // The invalid marker is also above 0x80, so without its own test it would count as a
        // letter.
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$' || c == '_'
            || (c >= 0x80 && c != invalidCodePoint && ! isSpace (c));
    }

    bool isIdentifierPart (std::uint32_t c) noexcept
    {
        return isIdentifierStart (c) || isDigit (c);
    }

    // Writes the shortest form and checks nothing: callers must pass no surrogate and nothing
    // above 0x10ffff. For example 0x20ac takes the third branch and becomes the bytes e2 82 ac.
    void appendUtf8 (std::string& out, std::uint32_t c)
    {
        if (c < 0x80)
        {
            out += (char) c;
        }
        else if (c < 0x800)
        {
            out += (char) (0xc0 | (c >> 6));
            out += (char) (0x80 | (c & 0x3f));
        }
        else if (c < 0x10000)
        {
            out += (char) (0xe0 | (c >> 12));
            out += (char) (0x80 | ((c >> 6) & 0x3f));
            out += (char) (0x80 | (c & 0x3f));
        }
        else
        {
            out += (char) (0xf0 | (c >> 18));
            out += (char) (0x80 | ((c >> 12) & 0x3f));
            out += (char) (0x80 | ((c >> 6) & 0x3f));
            out += (char) (0x80 | (c & 0x3f));
        }
    }

    juce::var integer (std::int64_t v)
    {
        // The smaller type wins where it can hold the value: 2147483647 comes out as an int,
        // 2147483648 as an int64.
        if (v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max())
            return (int) v;
        return (juce::int64) v;
    }

    // Reads one text, once: pos, depth and names are not reset. Between steps pos is at most
    // text.size(); the unsigned subtractions and the substr() in startsWith() depend on that.
    class Reader
    {
    public:
        explicit Reader (std::string_view t) : text (t) {}

        std::optional<juce::var> document()
        {
            if (! skipSpace())
                return std::nullopt;
            auto v = value();
            // The check on pos refuses anything left after the value, as in "1 2".
            if (! v || ! skipSpace() || pos != text.size())
                return std::nullopt;
            return v;
        }

    private:
        // A view, not a copy: the caller's text must outlive the reader.
        std::string_view text;
        size_t pos = 0;
        // The number of objects and arrays now open. enter() raises it, and a container lowers it
        // when it has read its closing bracket.
        int depth = 0;
        // The different member names met so far in the whole text, kept to count them against
        // maxNames.
        std::unordered_set<juce::String> names;

        bool atEnd() const noexcept { return pos >= text.size(); }

        // The code point at pos and its length in bytes; invalidCodePoint at the end or on bytes
        // that are no well-formed UTF-8 (overlong, surrogates, beyond U+10FFFF).
        std::uint32_t peek (size_t& length) const noexcept
        {
            // The length stays 0 on every failure, so a caller that steps by it must not expect to
            // move.
            length = 0;
            if (atEnd())
                return invalidCodePoint;

            const auto lead = (unsigned char) text[pos];
            if (lead < 0x80)
            {
                length = 1;
                return lead;
            }

            int extra = 0;
            std::uint32_t c = 0, minimum = 0;
            if ((lead & 0xe0) == 0xc0)      { extra = 1; c = lead & 0x1fu; minimum = 0x80; }
            else if ((lead & 0xf0) == 0xe0) { extra = 2; c = lead & 0x0fu; minimum = 0x800; }
            else if ((lead & 0xf8) == 0xf0) { extra = 3; c = lead & 0x07u; minimum = 0x10000; }
            else                            return invalidCodePoint;

            // The remaining size includes the lead byte, hence <= and not <: a lead that needs 3
            // more bytes is refused when just 3 are left in total.
            if (text.size() - pos <= (size_t) extra)
                return invalidCodePoint;

            for (int i = 1; i <= extra; ++i)
            {
                const auto b = (unsigned char) text[pos + (size_t) i];
                if ((b & 0xc0) != 0x80)
                    return invalidCodePoint;
                // Each further byte adds six bits: c3 a9 starts as 3 and becomes (3 << 6) | 0x29 =
                // 0xe9.
                c = (c << 6) | (b & 0x3fu);
            }

            // The minimum catches a character written with more bytes than it needs: c0 af decodes
            // to 0x2f, below the 0x80 that two bytes must reach.
            if (c < minimum || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
                return invalidCodePoint;

            length = (size_t) extra + 1;
            return c;
        }

        std::uint32_t peek() const noexcept
        {
            size_t length;
            return peek (length);
        }

        bool startsWith (std::string_view s) const noexcept
        {
            // substr() shortens itself near the end of the text, so a cut-off word compares
            // unequal instead of being read past the end.
            return text.substr (pos, s.size()) == s;
        }

        // Spaces and comments; false on a block comment that never ends.
        bool skipSpace()
        {
            for (;;)
            {
                size_t length;
                const auto c = peek (length);
                if (isSpace (c))
                {
                    pos += length;
                }
                else if (startsWith ("//"))
                {
                    pos += 2;
                    // Stops at the line terminator, which the next turn of the outer loop takes as
                    // space. The step of 1 keeps the loop moving if a byte cannot be decoded.
                    while (! atEnd() && ! isLineTerminator (peek (length)))
                        pos += length > 0 ? length : 1;
                }
                else if (startsWith ("/*"))
                {
                    const auto end = text.find ("*/", pos + 2);
                    if (end == std::string_view::npos)
                        return false;
                    pos = end + 2;
                }
                else
                {
                    return true;
                }
            }
        }

        // Expects pos at the first character of the value, with spaces and comments already
        // skipped, and leaves it right after the last one.
        std::optional<juce::var> value()
        {
            if (atEnd())
                return std::nullopt;

            switch (text[pos])
            {
                case '{': return object();
                case '[': return array();
                case '"': case '\'':
                {
                    auto s = string();
                    if (! s)
                        return std::nullopt;
                    return juce::var (*s);
                }
                default: break;
            }

            // What follows the word is not checked here: "truex" leaves the x, which document(),
            // object() and array() each refuse. The same holds for letters after a number.
            if (literal ("true"))  return juce::var (true);
            if (literal ("false")) return juce::var (false);
            if (literal ("null"))  return juce::var();
            return number();
        }

        // Moves pos on a match and leaves it alone otherwise, so several words can be tried in a
        // row from the same place.
        bool literal (std::string_view word)
        {
            if (! startsWith (word))
                return false;
            pos += word.size();
            return true;
        }

        // Counts before it compares, so the outermost container is level 1 and one at level
        // maxDepth + 1 is refused. This is what bounds the recursion through value().
        bool enter() { return ++depth <= maxDepth; }

        std::optional<juce::var> object()
        {
            if (! enter())
                return std::nullopt;
            ++pos; // '{'

            auto* obj = new juce::DynamicObject();
            // The var takes a counted reference at once, so each early return below frees the
            // object. obj remains valid as long as result does.
            juce::var result (obj);
            int members = 0;

            if (! skipSpace())
                return std::nullopt;

            while (! atEnd() && text[pos] != '}')
            {
                // Counts members as written, repeated and empty names included, so the 257th is
                // refused whatever it is called.
                if (++members > maxMembers)
                    return std::nullopt;

                auto key = (text[pos] == '"' || text[pos] == '\'') ? string() : identifier();
                if (! key || ! skipSpace() || atEnd() || text[pos] != ':')
                    return std::nullopt;
                ++pos;
                if (! skipSpace())
                    return std::nullopt;
                auto v = value();
                if (! v || ! skipSpace())
                    return std::nullopt;

                // An empty name is valid JSON5 but no juce::Identifier: such a member is left out.
                if (key->isNotEmpty())
                {
                    // insert() reports true just for a new name, so repeats cost nothing against
                    // the cap. The test comes before setProperty(), so the name that exceeds the
                    // cap does not reach the identifier pool.
                    if (names.insert (*key).second && names.size() > maxNames)
                        return std::nullopt;
                    // For a repeated name the later value replaces the earlier one.
                    obj->setProperty (*key, std::move (*v));
                }

                // Without a comma the object must end here, which the test after the loop checks.
                // After a comma the loop condition sees a closing brace first, and that allows a
                // trailing comma.
                if (atEnd() || text[pos] != ',')
                    break;
                ++pos;
                if (! skipSpace())
                    return std::nullopt;
            }

            if (atEnd() || text[pos] != '}')
                return std::nullopt;
            ++pos;
            --depth;
            return result;
        }

        std::optional<juce::var> array()
        {
            if (! enter())
                return std::nullopt;
            ++pos; // '['

            juce::Array<juce::var> items;
            if (! skipSpace())
                return std::nullopt;

            // A trailing comma passes as in object(), but "[,]" and "[1,,2]" do not: value() finds
            // a comma where a value should start and number() refuses it.
            while (! atEnd() && text[pos] != ']')
            {
                auto v = value();
                if (! v || ! skipSpace())
                    return std::nullopt;
                items.add (std::move (*v));

                if (atEnd() || text[pos] != ',')
                    break;
                ++pos;
                if (! skipSpace())
                    return std::nullopt;
            }

            if (atEnd() || text[pos] != ']')
                return std::nullopt;
            ++pos;
            --depth;
            return juce::var (std::move (items));
        }

        // Four hex digits after "\u".
        std::optional<std::uint32_t> hexQuad()
        {
            if (text.size() - pos < 4)
                return std::nullopt;
            std::uint32_t c = 0;
            for (int i = 0; i < 4; ++i)
            {
                // pos moves even past a bad digit, which does no harm because the nullopt ends the
                // parse.
                const auto h = hexValue ((unsigned char) text[pos++]);
                if (h < 0)
                    return std::nullopt;
                c = (c << 4) | (std::uint32_t) h;
            }
            return c;
        }

        // "\u" escapes, a surrogate pair as one character; pos is after the 'u'. A lone
        // surrogate has no UTF-8 form and is refused.
        std::optional<std::uint32_t> unicodeEscape()
        {
            auto c = hexQuad();
            if (! c || (*c >= 0xdc00 && *c <= 0xdfff))
                return std::nullopt;
            if (*c >= 0xd800 && *c <= 0xdbff)
            {
                if (! startsWith ("\\u"))
                    return std::nullopt;
                pos += 2;
                const auto low = hexQuad();
                if (! low || *low < 0xdc00 || *low > 0xdfff)
                    return std::nullopt;
                // Each half carries ten bits above 0x10000: d83d and de00 give 0x10000 + (0x3d <<
                // 10) + 0x200 = 0x1f600.
                return 0x10000 + ((*c - 0xd800) << 10) + (*low - 0xdc00);
            }
            return c;
        }

        // A string in double or single quotes; pos is at the quote.
        std::optional<juce::String> string()
        {
            // The opening quote is kept so that the other kind can stand unescaped inside the
            // string.
            const auto quote = text[pos++];
            std::string out;

            for (;;)
            {
                size_t length;
                const auto c = peek (length);
                // The end of the text also reads as invalid, so an unclosed string is refused
                // here. 0x2028 and 0x2029 may stand in a string unescaped; a bare newline or
                // carriage return may not.
                if (c == invalidCodePoint || c == '\n' || c == '\r')
                    return std::nullopt;

                if (c == (std::uint32_t) quote)
                {
                    ++pos;
                    break;
                }

                if (c != '\\')
                {
                    // Copies the character's bytes as they are, since peek() has just checked
                    // them.
                    out.append (text.data() + pos, length);
                    pos += length;
                    continue;
                }

                ++pos;
                const auto e = peek (length);
                if (e == invalidCodePoint)
                    return std::nullopt;
                pos += length;

                switch (e)
                {
                    case 'b': out += '\b'; break;
                    case 'f': out += '\f'; break;
                    case 'n': out += '\n'; break;
                    case 'r': out += '\r'; break;
                    case 't': out += '\t'; break;
                    case 'v': out += '\v'; break;
                    case '\r':
                        // A carriage return and newline pair counts as one line end, so both are
                        // dropped; otherwise the newline left behind would be refused as a bare
                        // one.
                        if (! atEnd() && text[pos] == '\n')
                            ++pos;
                        break;
                    case '\n': case 0x2028: case 0x2029:
                        break; // a line continuation
                    case 'x':
                    {
                        if (text.size() - pos < 2)
                            return std::nullopt;
                        const auto hi = hexValue ((unsigned char) text[pos]);
                        const auto lo = hexValue ((unsigned char) text[pos + 1]);
                        // Refuses "\x00" as well, for the same reason as "\0" below.
                        if (hi < 0 || lo < 0 || (hi == 0 && lo == 0))
                            return std::nullopt;
                        pos += 2;
                        // The two digits name a code point, not a raw byte: "\xe9" is stored as
                        // the two bytes c3 a9.
                        appendUtf8 (out, (std::uint32_t) (hi * 16 + lo));
                        break;
                    }
                    case 'u':
                    {
                        const auto u = unicodeEscape();
                        if (! u || *u == 0)
                            return std::nullopt;
                        appendUtf8 (out, *u);
                        break;
                    }
                    default:
                        // "\0" is a NUL, which a juce::String cannot hold; other digits are no
                        // escape in JSON5. Any other character stands for itself.
                        if (isDigit (e))
                            return std::nullopt;
                        // pos is already past the character, so its bytes start length back.
                        out.append (text.data() + pos - length, length);
                        break;
                }
            }

            // The cast to int cannot overflow: parse() caps the text at that size, and no escape
            // writes more bytes than it takes up in the text.
            return juce::String::fromUTF8 (out.data(), (int) out.size());
        }

        // Reads a bare key up to the first character that cannot belong to it, and leaves that one
        // for object(), which looks for the colon.
        std::optional<juce::String> identifier()
        {
            std::string out;
            for (;;)
            {
                size_t length;
                auto c = peek (length);
                if (c == '\\')
                {
                    if (! startsWith ("\\u"))
                        return std::nullopt;
                    pos += 2;
                    const auto u = unicodeEscape();
                    if (! u)
                        return std::nullopt;
                    c = *u;
                    // unicodeEscape() has already moved pos, so there is nothing left to step
                    // over. The 0 also marks the character as escaped for the test below, as a
                    // plain one has a length of at least 1.
                    length = 0;
                }
                else if (c == invalidCodePoint)
                {
                    // The end of the text ends the name as well; object() then refuses it for want
                    // of a colon.
                    break;
                }

                if (! (out.empty() ? isIdentifierStart (c) : isIdentifierPart (c)))
                {
                    if (length == 0) // an escape that is no identifier character
                        return std::nullopt;
                    break;
                }

                appendUtf8 (out, c);
                pos += length;
            }

            if (out.empty())
                return std::nullopt;
            return juce::String::fromUTF8 (out.data(), (int) out.size());
        }

        std::optional<juce::var> number()
        {
            bool negative = false;
            // The sign is taken once, ahead of every form of number, so "-Infinity" and "+0x10"
            // are read too.
            if (text[pos] == '+' || text[pos] == '-')
                negative = text[pos++] == '-';

            if (literal ("Infinity"))
                return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
            if (literal ("NaN"))
                return std::numeric_limits<double>::quiet_NaN();

            if (startsWith ("0x") || startsWith ("0X"))
            {
                pos += 2;
                std::uint64_t bits = 0;
                double approx = 0.0;
                bool fits = true;
                const auto start = pos;
                for (int h; ! atEnd() && (h = hexValue ((unsigned char) text[pos])) >= 0; ++pos)
                {
                    // Must be tested before the shift, which would push the top four bits out.
                    // Leading zeros do no harm, but a 1 followed by sixteen zeros clears the flag
                    // at its last digit, and approx then supplies the value.
                    fits = fits && bits <= (std::numeric_limits<std::uint64_t>::max() >> 4);
                    bits = (bits << 4) | (std::uint64_t) h;
                    approx = approx * 16.0 + h;
                }
                if (pos == start)
                    return std::nullopt;

                constexpr auto maxMagnitude = (std::uint64_t) std::numeric_limits<std::int64_t>::max();
                if (fits && bits <= maxMagnitude)
                    return integer (negative ? -(std::int64_t) bits : (std::int64_t) bits);
                // The lowest int64 has a magnitude one above the highest, so it cannot be made by
                // negating a positive int64 and needs this case.
                if (fits && negative && bits == maxMagnitude + 1)
                    return integer (std::numeric_limits<std::int64_t>::min());
                return negative ? -approx : approx;
            }

            // Takes a run of decimal digits, perhaps none, and returns a view of them; each caller
            // decides whether an empty run is allowed.
            const auto digits = [this]
            {
                const auto start = pos;
                while (! atEnd() && isDigit ((unsigned char) text[pos]))
                    ++pos;
                return text.substr (start, pos - start);
            };

            const auto whole = digits();
            // "0" and "0.5" pass, as their whole part is one digit; "012" does not.
            if (whole.size() > 1 && whole[0] == '0')
                return std::nullopt; // no leading zeros

            bool isInteger = true;
            std::string_view fraction, exponent;
            char exponentSign = '+';

            if (! atEnd() && text[pos] == '.')
            {
                ++pos;
                // The point alone makes the number a double, even in "5.", and an exponent does
                // the same, so "1e3" is no int.
                isInteger = false;
                fraction = digits();
            }
            // One side of the point may be empty, as in "5." or ".5", but not both. This also
            // refuses a lone sign and any character that starts no value.
            if (whole.empty() && fraction.empty())
                return std::nullopt;

            if (! atEnd() && (text[pos] == 'e' || text[pos] == 'E'))
            {
                ++pos;
                isInteger = false;
                if (! atEnd() && (text[pos] == '+' || text[pos] == '-'))
                    exponentSign = text[pos++];
                exponent = digits();
                if (exponent.empty())
                    return std::nullopt;
            }

            if (isInteger)
            {
                std::int64_t v = 0;
                // A number too large for int64 gives an error here and goes on to be read as a
                // double. The digits carry no sign, so v is never negative and -v cannot overflow.
                const auto [end, error] = std::from_chars (whole.data(), whole.data() + whole.size(), v);
                if (error == std::errc() && end == whole.data() + whole.size())
                    return integer (negative ? -v : v);
            }

            // JUCE's reader of doubles does not depend on the locale and takes over- and
            // underflow to infinity and zero.
            std::string normal (negative ? "-" : "");
            // Fills in the parts JSON5 lets a writer omit, so the reader gets one plain form:
            // "-.5e3" becomes "-0.5e+3".
            normal.append (whole.empty() ? std::string_view ("0") : whole);
            normal += '.';
            normal.append (fraction.empty() ? std::string_view ("0") : fraction);
            if (! exponent.empty())
            {
                normal += 'e';
                normal += exponentSign;
                normal.append (exponent);
            }
            // readDoubleValue() takes its pointer by reference and moves it, so it needs a named
            // variable; normal must stay alive until the call returns.
            auto p = juce::CharPointer_UTF8 (normal.c_str());
            return juce::CharacterFunctions::readDoubleValue (p);
        }
    };
} // namespace

std::optional<juce::var> parse (std::string_view text)
{
    // The order matters: the size must fit an int before the cast in the last test, and
    // isValidString() stops at a NUL, so without the second test the bytes after one would go
    // unchecked.
    if (text.size() > (size_t) std::numeric_limits<int>::max()
        || text.find ('\0') != std::string_view::npos
        || ! juce::CharPointer_UTF8::isValidString (text.data(), (int) text.size()))
        return std::nullopt;

    return Reader (text).document();
}

} // namespace mxo::json5
