/*
 * Reads and writes the XML form of property lists. parseXml first turns the bytes into UTF-8 with
 * decode, which honors a byte-order mark or the declared encoding, refuses encodings that systems
 * read differently and normalizes line ends. It charges that text to a fresh DecodeBudget, and
 * then XmlReader walks it with one cursor, recursing through value, valueOf, array and dictionary
 * and charging strings, data, items and entries to the same budget. Every failure writes its
 * reason into the caller's `why` and yields nothing. XmlWriter builds the whole document in one
 * string and refuses any value that XML could not give back unchanged, such as a plain dictionary
 * that would read back as a reference.
 */
#include "XmlPropertyList.h"

#include "FileTree.h"
#include "TextEncoding.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>

namespace platform::plist {

namespace {

// A keyed archive's reference is written as a dictionary of this one key.
constexpr std::string_view kUidKey = "CF$UID";

// The value of a "CF$UID" key that makes its dictionary a reference.
bool readsAsReference(const Value& value)
{
    // Only an int64_t alternative from 0 to 4294967295 counts, so a "CF$UID" of -1 or 4294967296
    // leaves its dictionary an ordinary dictionary.
    const auto* number = std::get_if<int64_t>(&value.v);
    return number && *number >= 0 && *number <= std::numeric_limits<uint32_t>::max();
}

// Only XML's four blank characters count; other control characters and non-ASCII spaces are kept
// as text.
bool isXmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Blanks are stripped from both ends, so "  12\n" gives "12" and an all-blank text gives an empty
// view.
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isXmlSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isXmlSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Only A to Z are folded; every other byte, including any byte of a non-ASCII character, must
// match exactly.
bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// The caller checks the range; for example U+00E9 takes the two-byte branch: 0xC0 | (0xE9 >> 6) is
// 0xC3, and 0x80 | (0xE9 & 0x3F) is 0xA9.
void appendUtf8(std::string& out, uint32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | c >> 6));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | c >> 12));
        out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | c >> 18));
        out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// --- the document's characters ---

// The encoding that the XML declaration names, looked for past blanks,
// comments and other processing instructions; empty when there is none.
std::string declaredEncoding(std::string_view text)
{
    size_t at = 0;
    for (;;) {
        // When only blanks remain, find_first_not_of gives npos, and the min clamps it so that
        // rest is empty and the loop returns nothing.
        at = std::min(text.size(), text.find_first_not_of(" \t\r\n", at));
        const auto rest = text.substr(at);
        // Anything other than a comment or an instruction, such as the root element or a document
        // type, leaves closing empty and ends the search with no encoding.
        const std::string_view closing = rest.starts_with("<!--") ? "-->" : rest.starts_with("<?") ? "?>" : "";
        const size_t end = closing.empty() ? std::string_view::npos : text.find(closing, at + 2);
        if (end == std::string_view::npos) {
            return {};
        }
        const auto instruction = text.substr(at, end - at);
        // The blank after "<?xml" keeps an instruction such as "<?xml-stylesheet" from counting;
        // it is passed over like any other instruction.
        if (instruction.starts_with("<?xml") && instruction.size() > 5 && isXmlSpace(instruction[5])) {
            // The first quote after "encoding" opens the value, and the same quote character
            // closes it: encoding='UTF-16' gives UTF-16.
            const size_t name = instruction.find("encoding");
            const size_t value = name == std::string_view::npos ? name : instruction.find_first_of("\"'", name);
            if (value == std::string_view::npos) {
                return {};
            }
            // The instruction stops before its "?>", so a value with no closing quote runs to the
            // end of the instruction.
            const size_t valueEnd = instruction.find(instruction[value], value + 1);
            return std::string(instruction.substr(value + 1, valueEnd - value - 1));
        }
        at = end + closing.size();
    }
}

// An encoding name as XML spells them, safe to hand to iconv.
bool plausibleEncodingName(std::string_view name)
{
    // At most 40 letters, digits, '-', '_', '.' or ':'; any other name is never passed to the
    // converter.
    if (name.empty() || name.size() > 40) {
        return false;
    }
    for (char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '.' || c == ':')) {
            return false;
        }
    }
    return true;
}

// Encodings whose tables differ between systems, in bytes a property list
// may well hold: Shift_JIS and its kin read 0x5C and 0x7E as a yen sign and
// an overline or as ASCII, and map a few double-byte codes (a wave dash, a
// minus) to different characters; Big5 has extension codes that one table
// knows and another doesn't or maps elsewhere; GBK and GB18030 differ in the
// euro sign and in codes moved out of the private use area. Whichever
// reading is taken here, a rewrite would bake it into the file, so such a
// document is refused whole rather than byte by byte: even its unambiguous
// bytes can't be told apart from the others without the writer's table.
bool ambiguousEncoding(std::string_view name)
{
    // Uppercasing and dropping punctuation lets "Shift_JIS", "shift-jis" and "SHIFTJIS" all fold
    // to the same string.
    std::string plain;
    for (char c : name) {
        if (c >= 'a' && c <= 'z') {
            plain.push_back(char(c - 'a' + 'A'));
        } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            plain.push_back(c);
        }
    }
    static constexpr std::string_view kFamilies[] = {
        "SHIFTJIS",  "SJIS",        "MSKANJI", "CSSHIFTJIS", "WINDOWS31J", "CP932",
        "MS932",     "IBM943",      "EUCJP",   "EUCJIS",     "UJIS",       "CSEUCPKDFMTJAPANESE",
        "ISO2022JP", "CSISO2022JP", "CP5022",  "CP51932",    "BIG5",       "BIGFIVE",
        "CNBIG5",    "CSBIG5",      "CP950",   "MS950",      "EUCTW",      "GBK",
        "GB18030",   "CP936",       "MS936",   "WINDOWS936"};
    // A prefix match, so "EUC-JP-MS" folds to "EUCJPMS" and hits "EUCJP", and "CP5022" covers
    // CP50220, CP50221 and CP50222.
    return std::any_of(std::begin(kFamilies), std::end(kFamilies),
                       [&](std::string_view family) { return plain.starts_with(family); });
}

// The document as UTF-8 with its line ends made "\n", as XML reads them.
std::optional<std::string> decode(std::string_view bytes, std::string& why)
{
    std::optional<std::string> text;
    // A UTF-16 mark decides alone; any declaration inside is not consulted, and the mark itself is
    // dropped before converting.
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
        const char* encoding = bytes[0] == '\xFF' ? "UTF-16LE" : "UTF-16BE";
        text = convert(bytes.substr(2), encoding, "UTF-8");
        if (!text) {
            why = std::string("XML that is not valid ") + encoding;
            return std::nullopt;
        }
    } else {
        // The UTF-8 mark is dropped first so that the declaration search sees "<?xml" at the
        // start.
        if (bytes.starts_with("\xEF\xBB\xBF")) {
            bytes.remove_prefix(3);
        }
        const std::string encoding = declaredEncoding(bytes);
        // With no declaration, or a UTF-8 one, the bytes are only checked and copied, never
        // converted.
        if (encoding.empty() || equalsIgnoringCase(encoding, "UTF-8") || equalsIgnoringCase(encoding, "UTF8")) {
            if (!isUtf8(bytes)) {
                why = "XML that is not valid UTF-8";
                return std::nullopt;
            }
            text = std::string(bytes);
        } else if (plausibleEncodingName(encoding) && ambiguousEncoding(encoding)) {
            why = "XML in " + encoding + ", an encoding whose characters systems read differently";
            return std::nullopt;
        } else {
            // One byte may become three or more, so the conversion is bounded.
            bool tooLarge = false;
            // tooLarge tells a result over the cap apart from bytes that are invalid in the
            // encoding, so the two get different reasons.
            text = plausibleEncodingName(encoding)
                       ? convert(bytes, encoding.c_str(), "UTF-8", kMaxDecodedBytes, tooLarge)
                       : std::nullopt;
            if (tooLarge) {
                why = DecodeBudget::refusal();
                return std::nullopt;
            }
            if (!text) {
                // An unchecked name can be of any length, so only its first 40 characters go into
                // the reason.
                why = "XML that is not valid in its declared encoding " + encoding.substr(0, 40);
                return std::nullopt;
            }
        }
    }
    // In place: the document can be as large as the read cap.
    std::string& normalized = *text;
    // kept never passes i, so each byte is read before anything is written over it; "a\r\nb\rc"
    // becomes "a\nb\nc".
    size_t kept = 0;
    for (size_t i = 0; i < normalized.size(); ++i) {
        if (normalized[i] != '\r') {
            normalized[kept++] = normalized[i];
        } else if (i + 1 >= normalized.size() || normalized[i + 1] != '\n') {
            normalized[kept++] = '\n';
        }
    }
    normalized.resize(kept);
    return text;
}

// --- scalars from their text ---

// Decimal or "0x" hexadecimal with an optional sign, within 64 bits signed or
// unsigned.
std::optional<Value> integerFrom(std::string_view text)
{
    // The sign comes before any "0x", so "-0x10" gives -16; from_chars takes neither a sign nor a
    // prefix itself.
    text = trimmed(text);
    const bool negative = text.starts_with('-');
    if (negative || text.starts_with('+')) {
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        base = 16;
        text.remove_prefix(2);
    }
    uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    // An empty rest refuses "-", "+" or "0x" alone, and a value past 64 bits makes from_chars
    // report an error.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    if (!negative) {
        // Non-negative values stay unsigned, so 0 through 18446744073709551615 are accepted.
        return Value(magnitude);
    }
    // A magnitude of at most 2^63 allows -9223372036854775808 as the most negative value.
    if (magnitude > uint64_t(std::numeric_limits<int64_t>::max()) + 1) {
        return std::nullopt;
    }
    // The unsigned subtraction wraps and the conversion is modular: a magnitude of 5 becomes 2^64
    // - 5, which reads as -5, and 2^63 becomes the int64_t minimum.
    return Value(static_cast<int64_t>(0 - magnitude));
}

std::optional<double> realFrom(std::string_view text)
{
    text = trimmed(text);
    const bool negative = text.starts_with('-');
    if (negative || text.starts_with('+')) {
        text.remove_prefix(1);
    }
    const double sign = negative ? -1.0 : 1.0;
    // "nan" ignores any sign that came before it.
    if (equalsIgnoringCase(text, "nan")) {
        return std::nan("");
    }
    if (equalsIgnoringCase(text, "inf") || equalsIgnoringCase(text, "infinity")) {
        return sign * std::numeric_limits<double>::infinity();
    }
    // Digits, a point and an exponent only: strtod alone would also take
    // blanks and hexadecimal. (Not from_chars: macOS's C++ library lacks it
    // for doubles.) The tool never sets a locale, so the point is ".".
    if (text.empty() || text.find_first_not_of("0123456789.eE+-") != std::string_view::npos) {
        return std::nullopt;
    }
    const std::string digits(text);
    char* end = nullptr;
    // errno is cleared so that an ERANGE left by an earlier call is not mistaken for this one.
    errno = 0;
    double magnitude = std::strtod(digits.c_str(), &end);
    // A subnormal result is exact enough to keep; only what went to infinity
    // or to zero is out of range.
    const bool outOfRange = errno == ERANGE && (std::isinf(magnitude) || magnitude == 0);
    if (end != digits.c_str() + digits.size()) {
        return std::nullopt;
    }
    if (outOfRange) {
        // Past the range of a double: as far as it goes, or nothing at all.
        const size_t exponent = text.find_first_of("eE");
        // A negative exponent means underflow: "1e-999" gives 0 (or -0 with a leading '-'), while
        // "1e999" gives infinity.
        const bool tiny = exponent != std::string_view::npos && text.substr(exponent + 1).starts_with('-');
        magnitude = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    }
    return sign * magnitude;
}

using std::chrono::days;
using std::chrono::sys_days;
// 2001-01-01 00:00:00 UTC; a Date holds seconds counted from it, negative before it.
constexpr std::chrono::year_month_day kEpoch{std::chrono::year(2001), std::chrono::month(1), std::chrono::day(1)};

// "YYYY-MM-DDTHH:MM:SSZ" as seconds since the epoch.
std::optional<Date> dateFrom(std::string_view text)
{
    // Exactly 20 characters, so fractions of a second and time-zone offsets are refused.
    text = trimmed(text);
    constexpr std::string_view pattern = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != pattern.size()) {
        return std::nullopt;
    }
    for (size_t i = 0; i < pattern.size(); ++i) {
        // Each 'd' in the pattern must be a digit, and every other position must match the
        // pattern's character.
        if (pattern[i] == 'd' ? !(text[i] >= '0' && text[i] <= '9') : text[i] != pattern[i]) {
            return std::nullopt;
        }
    }
    // The digits have already been checked, so from_chars always consumes the whole field and the
    // result fits an int.
    auto number = [&](size_t at, size_t length) {
        int value = 0;
        std::from_chars(text.data() + at, text.data() + at + length, value);
        return value;
    };
    const std::chrono::year_month_day date{std::chrono::year(number(0, 4)), std::chrono::month(unsigned(number(5, 2))),
                                           std::chrono::day(unsigned(number(8, 2)))};
    const int64_t hour = number(11, 2);
    const int64_t minute = number(14, 2);
    const int64_t second = number(17, 2);
    // ok() refuses dates such as 2023-02-30 and month 00; second 60 is refused as well.
    if (!date.ok() || hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    // "2001-01-02T00:00:01Z" is one day after the epoch, which gives 86400 + 1 = 86401 seconds.
    const int64_t dayCount = (sys_days(date) - sys_days(kEpoch)).count();
    return Date{double(dayCount * 86400 + hour * 3600 + minute * 60 + second)};
}

// A digit's position in this alphabet is its 6-bit value; the writer uses the same table.
constexpr std::string_view kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Base64 with blanks anywhere and the padding optional.
std::optional<std::string> dataFrom(std::string_view text)
{
    std::string bytes;
    uint32_t bits = 0;
    int held = 0;
    size_t padding = 0;
    for (char c : text) {
        if (isXmlSpace(c)) {
            continue;
        }
        if (c == '=') {
            ++padding;
            continue;
        }
        const size_t digit = kBase64.find(c);
        // A digit after any '=' is refused, so padding can only come at the end.
        if (digit == std::string_view::npos || padding > 0) {
            return std::nullopt;
        }
        bits = bits << 6 | uint32_t(digit);
        held += 6;
        // The held count cycles 6, 4, 2, 0; older bits shift out of the top of `bits` and are
        // masked off. "QQ" holds 0x410 after 12 bits and emits 0x410 >> 4, which is 0x41.
        if (held >= 8) {
            held -= 8;
            bytes.push_back(static_cast<char>(bits >> held & 0xFF));
        }
    }
    // held is 6 only when one digit is left over; the amount of padding is not matched to held, so
    // "QQ" and "QQ==" read the same.
    if (held >= 6 || padding > 2) {
        return std::nullopt;  // a lone digit holds no whole byte
    }
    return bytes;
}

// --- reading ---

class XmlReader {
public:
    // The reader keeps views into `text`, which must outlive it, and writes its failure reasons
    // straight into the caller's `why`.
    XmlReader(std::string_view text, DecodeBudget& budget, std::string& why) : text_(text), budget_(budget), why_(why)
    {
    }

    // The order is fixed: blanks and comments, an optional document type, more blanks, then the
    // root, which is either a <plist> holding one value or a bare value element.
    std::optional<Value> document()
    {
        if (!skipMisc()) {
            return std::nullopt;
        }
        if (startsWith("<!DOCTYPE") && (!skipDoctype() || !skipMisc())) {
            return std::nullopt;
        }
        const auto tag = openTag();
        if (!tag) {
            return std::nullopt;
        }
        std::optional<Value> result;
        if (tag->name == "plist") {
            // Both "<plist/>" and "<plist></plist>" are refused, since a document needs exactly
            // one value.
            if (tag->empty || (skipMisc() && startsWith("</"))) {
                return refuse("<plist> without a value");
            }
            result = value(1);
            if (!result || !skipMisc() || !closeTag("plist")) {
                return std::nullopt;
            }
        } else {
            result = valueOf(*tag, 1);
            if (!result) {
                return std::nullopt;
            }
        }
        // Comments and blanks may follow the root; anything else there is refused.
        if (!skipMisc() || !atEnd()) {
            return refuse("XML with more after its root element");
        }
        return result;
    }

private:
    struct Tag {
        std::string_view name;
        // The name is a view into the document text, not a copy.
        bool empty;  // <name/>
    };

    bool atEnd() const { return at_ >= text_.size(); }
    bool startsWith(std::string_view prefix) const { return text_.substr(at_).starts_with(prefix); }

    // std::nullopt_t converts to any std::optional, so each reading method can return this
    // directly.
    std::nullopt_t refuse(std::string reason)
    {
        why_ = std::move(reason);
        return std::nullopt;
    }

    // The budget is shared by the whole document; running out sets the same refusal that parseXml
    // gives.
    bool charge(uint64_t bytes)
    {
        if (budget_.charge(bytes)) {
            return true;
        }
        why_ = DecodeBudget::refusal();
        return false;
    }

    void skipSpace()
    {
        while (!atEnd() && isXmlSpace(text_[at_])) {
            ++at_;
        }
    }

    // A comment or processing instruction at the cursor, if there is one;
    // false when it doesn't end.
    bool skipComment()
    {
        const std::string_view closing = startsWith("<!--") ? "-->" : startsWith("<?") ? "?>" : "";
        if (closing.empty()) {
            return true;
        }
        // The search starts past the opening "<?" or "<!", so the opening cannot be read as its
        // own end.
        const size_t end = text_.find(closing, at_ + 2);
        if (end == std::string_view::npos) {
            why_ = "XML with an unterminated comment or instruction";
            return false;
        }
        at_ = end + closing.size();
        return true;
    }

    // Blanks, comments and processing instructions.
    bool skipMisc()
    {
        for (;;) {
            skipSpace();
            if (!startsWith("<!--") && !startsWith("<?")) {
                return true;
            }
            if (!skipComment()) {
                return false;
            }
        }
    }

    // The document type names the DTD only: declarations of its own could
    // define entities, which this reader does not expand.
    bool skipDoctype()
    {
        // The scan runs from "<!DOCTYPE" to the first '>' outside quotes, so a '>' inside a quoted
        // identifier does not end it.
        char quote = 0;
        for (size_t i = at_; i < text_.size(); ++i) {
            const char c = text_[i];
            if (quote) {
                quote = c == quote ? '\0' : quote;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '[') {
                why_ = "XML whose document type declares entities";
                return false;
            } else if (c == '>') {
                at_ = i + 1;
                return true;
            }
        }
        why_ = "XML with an unterminated document type";
        return false;
    }

    // An opening tag; its attributes are read past and not kept.
    std::optional<Tag> openTag()
    {
        if (atEnd()) {
            return refuse("XML that ends before its value");
        }
        // Closing tags, comments, CDATA and instructions are refused where an element must start.
        if (!startsWith("<") || startsWith("</") || startsWith("<!") || startsWith("<?")) {
            return refuse("XML with text or markup where a value belongs");
        }
        const size_t start = ++at_;
        // The name runs up to a blank, '/' or '>', so "<dict/>" gives the name "dict".
        while (!atEnd() && !isXmlSpace(text_[at_]) && text_[at_] != '/' && text_[at_] != '>') {
            ++at_;
        }
        const auto name = text_.substr(start, at_ - start);
        for (;;) {
            skipSpace();
            if (startsWith("/>")) {
                at_ += 2;
                return Tag{name, true};
            }
            if (startsWith(">")) {
                ++at_;
                return Tag{name, false};
            }
            // name = "value" or name = 'value'
            const size_t nameStart = at_;
            // Each attribute must take the form name = "value" with matching quotes; its value is
            // skipped without being checked.
            while (!atEnd() && !isXmlSpace(text_[at_]) && text_[at_] != '=' && text_[at_] != '>' && text_[at_] != '/') {
                ++at_;
            }
            const bool named = at_ > nameStart;
            skipSpace();
            const bool assigned = startsWith("=");
            at_ += assigned ? 1 : 0;
            skipSpace();
            const char quote = atEnd() ? '\0' : text_[at_];
            const size_t end = quote == '"' || quote == '\'' ? text_.find(quote, at_ + 1) : std::string_view::npos;
            // Running out of text inside a tag leaves no quote and no end, so it is refused here
            // as well.
            if (name.empty() || !named || !assigned || end == std::string_view::npos) {
                return refuse("XML with a malformed tag");
            }
            at_ = end + 1;
        }
    }

    bool closeTag(std::string_view name)
    {
        // This is a prefix match; the '>' check below refuses "</dictionary>" where "</dict>"
        // belongs, and blanks before the '>' are allowed.
        if (!startsWith("</") || !text_.substr(at_ + 2).starts_with(name)) {
            why_ = "XML where </" + std::string(name) + "> belongs";
            return false;
        }
        at_ += 2 + name.size();
        skipSpace();
        if (!startsWith(">")) {
            why_ = "XML where </" + std::string(name) + "> belongs";
            return false;
        }
        ++at_;
        return true;
    }

    // The character data of a leaf element up to its closing tag, with
    // references, CDATA sections and comments resolved.
    std::optional<std::string> content(const Tag& tag)
    {
        std::string text;
        if (tag.empty) {
            return text;
        }
        for (;;) {
            // Plain text is copied in runs up to the next '<' or '&'; reaching the end of the text
            // first means the element was never closed.
            const size_t special = text_.find_first_of("<&", at_);
            if (special == std::string_view::npos) {
                return refuse("XML with an unterminated <" + std::string(tag.name) + ">");
            }
            text.append(text_.substr(at_, special - at_));
            at_ = special;
            // Any closing tag ends the content, and it must be this element's own.
            if (startsWith("</")) {
                if (!closeTag(tag.name)) {
                    return std::nullopt;
                }
                return text;
            }
            if (startsWith("<![CDATA[")) {
                const size_t end = text_.find("]]>", at_);
                if (end == std::string_view::npos) {
                    return refuse("XML with an unterminated CDATA section");
                }
                // Nine is the length of "<![CDATA["; a section's text is copied as it stands, with
                // no reference resolved.
                text.append(text_.substr(at_ + 9, end - at_ - 9));
                at_ = end + 3;
            } else if (startsWith("<!--") || startsWith("<?")) {
                if (!skipComment()) {
                    return std::nullopt;
                }
            } else if (startsWith("<")) {
                return refuse("XML with an element inside <" + std::string(tag.name) + ">");
            } else if (!reference(text)) {
                return std::nullopt;
            }
        }
    }

    // &name; or &#number; at the cursor, appended as its character.
    bool reference(std::string& text)
    {
        const size_t end = text_.find(';', at_);
        // The ';' must come within twelve bytes of the '&', which keeps a stray '&' from reaching
        // far into the text.
        if (end == std::string_view::npos || end - at_ > 12) {
            why_ = "XML with a malformed reference";
            return false;
        }
        const auto name = text_.substr(at_ + 1, end - at_ - 1);
        at_ = end + 1;
        // Only XML's five predefined entities are known.
        static constexpr std::pair<std::string_view, char> kNamed[] = {
            {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
        for (const auto& [known, c] : kNamed) {
            if (name == known) {
                text.push_back(c);
                return true;
            }
        }
        const bool numeric = name.starts_with('#');
        // Only a lowercase "#x" means hexadecimal; "&#X41;" leaves "X41" for base 10, and
        // from_chars refuses it.
        const bool hex = name.starts_with("#x");
        const auto digits = numeric ? name.substr(hex ? 2 : 1) : std::string_view();
        uint32_t code = 0;
        const auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
        // Surrogates and code points past U+10FFFF are refused; "&#233;" and "&#xE9;" both append
        // C3 A9.
        if (digits.empty() || error != std::errc() || stop != digits.data() + digits.size() || code > 0x10FFFF ||
            (code >= 0xD800 && code <= 0xDFFF)) {
            why_ = "XML with an unknown or malformed reference";
            return false;
        }
        appendUtf8(text, code);
        return true;
    }

    // level counts container depth, and the root value sits at 1.
    std::optional<Value> value(size_t level)
    {
        const auto tag = openTag();
        return tag ? valueOf(*tag, level) : std::nullopt;
    }

    std::optional<Value> valueOf(const Tag& tag, size_t level)
    {
        const auto name = tag.name;
        if (name == "dict" || name == "array") {
            // The depth limit applies only to containers; a scalar at any depth is read.
            if (level > kMaxNesting) {
                return refuse("property list nested too deep");
            }
            return name == "dict" ? dictionary(tag, level) : array(tag, level);
        }
        // "<true/>" and "<true></true>" are accepted, and blanks or comments inside are allowed,
        // but no other text.
        if (name == "true" || name == "false") {
            const auto text = content(tag);
            if (!text) {
                return std::nullopt;
            }
            if (!trimmed(*text).empty()) {
                return refuse("XML with text inside <" + std::string(name) + ">");
            }
            return Value(name == "true");
        }
        auto text = content(tag);
        if (!text) {
            return std::nullopt;
        }
        if (name == "string") {
            // The charge goes by capacity, the memory the string actually holds, not just its
            // length.
            if (!charge(DecodeBudget::textCost(text->capacity()))) {
                return std::nullopt;
            }
            return Value(std::move(*text));
        }
        if (name == "integer") {
            // An empty element gives empty text, which integerFrom refuses.
            auto number = integerFrom(*text);
            return number ? number : refuse("XML integer that is no number within 64 bits");
        }
        if (name == "real") {
            const auto number = realFrom(*text);
            return number ? std::optional<Value>(*number) : refuse("XML real that is no number");
        }
        if (name == "date") {
            const auto date = dateFrom(*text);
            return date ? std::optional<Value>(*date) : refuse("XML date that is no UTC date and time");
        }
        if (name == "data") {
            auto bytes = dataFrom(*text);
            if (!bytes) {
                return refuse("XML data that is no base64");
            }
            if (!charge(DecodeBudget::textCost(bytes->capacity()))) {
                return std::nullopt;
            }
            return Value(Data{std::move(*bytes)});
        }
        // A <key> is read only by dictionary, which checks for it before calling here.
        if (name == "key") {
            return refuse("XML <key> outside a dictionary");
        }
        return refuse("XML with an unknown element <" + std::string(name.substr(0, 40)) + ">");
    }

    std::optional<Value> array(const Tag& tag, size_t level)
    {
        Array items;
        if (tag.empty) {
            return Value(std::move(items));
        }
        for (;;) {
            if (!skipMisc()) {
                return std::nullopt;
            }
            if (startsWith("</")) {
                return closeTag("array") ? std::optional<Value>(std::move(items)) : std::nullopt;
            }
            // Each item is charged after it is read, on top of whatever its own scalars or
            // containers charged.
            auto item = value(level + 1);
            if (!item || !charge(DecodeBudget::kItemCost)) {
                return std::nullopt;
            }
            items.push_back(std::move(*item));
        }
    }

    std::optional<Value> dictionary(const Tag& tag, size_t level)
    {
        Dictionary entries;
        if (!tag.empty) {
            for (;;) {
                if (!skipMisc()) {
                    return std::nullopt;
                }
                if (startsWith("</")) {
                    if (!closeTag("dict")) {
                        return std::nullopt;
                    }
                    break;
                }
                const auto keyTag = openTag();
                if (!keyTag) {
                    return std::nullopt;
                }
                // Entries must alternate: a <key> element, then one value element.
                if (keyTag->name != "key") {
                    return refuse("XML dictionary with a value where a <key> belongs");
                }
                // Key text is not trimmed, so "<key> a </key>" gives the key " a ".
                auto key = content(*keyTag);
                if (!key || !skipMisc()) {
                    return std::nullopt;
                }
                if (startsWith("</")) {
                    return refuse("XML dictionary with a key without a value");
                }
                auto item = value(level + 1);
                if (!item) {
                    return std::nullopt;
                }
                // The duplicate check comes after the value is read, so a malformed value is
                // reported first.
                if (entries.find(*key)) {
                    return refuse(duplicateKeyRefusal(*key));
                }
                if (!charge(DecodeBudget::entryCost(key->capacity()))) {
                    return std::nullopt;
                }
                entries.set(std::move(*key), std::move(*item));
            }
        }
        // A dictionary whose only key is "CF$UID" with a reference-range integer becomes a Uid:
        // <dict><key>CF$UID</key><integer>7</integer></dict> reads as Uid 7.
        if (entries.size() == 1) {
            const Value* uid = entries.find(kUidKey);
            if (uid && readsAsReference(*uid)) {
                return Value(Uid{static_cast<uint64_t>(std::get<int64_t>(uid->v))});
            }
        }
        return Value(std::move(entries));
    }

    // A view into the decoded string that parseXml owns for the whole read.
    std::string_view text_;
    DecodeBudget& budget_;
    std::string& why_;
    // The cursor, a byte offset into text_; every reading step moves it forward.
    size_t at_ = 0;
};

// --- writing ---

class XmlWriter {
public:
    explicit XmlWriter(std::string& why) : why_(why) {}

    std::optional<std::string> write(const Value& value)
    {
        // The declaration always names UTF-8, which matches what text lets through.
        out_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
               "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
               "<plist version=\"1.0\">\n";
        if (!element(value, 0)) {
            return std::nullopt;
        }
        out_ += "</plist>\n";
        // out_ is moved out, so each writer is meant for one write.
        return std::move(out_);
    }

private:
    bool refuse(const char* reason)
    {
        why_ = reason;
        return false;
    }

    void indent(size_t level) { out_.append(level, '\t'); }

    // Text that an XML reader gives back as it is: "\r" as a reference, as
    // readers turn a plain one into "\n".
    bool text(std::string_view value)
    {
        // Only valid UTF-8 is written, which makes the declared encoding true.
        if (!isUtf8(value)) {
            return refuse("a string that is not UTF-8");
        }
        for (size_t i = 0; i < value.size(); ++i) {
            const char c = value[i];
            switch (c) {
            case '&':
                out_ += "&amp;";
                continue;
            case '<':
                out_ += "&lt;";
                continue;
            case '>':
                out_ += "&gt;";
                continue;
            case '\r':
                // A literal "\r" would read back as "\n" after line-end normalization; the
                // reference reads back as "\r".
                out_ += "&#13;";
                continue;
            case '\t':
            case '\n':
                out_.push_back(c);
                continue;
            case '\0':
                return refuse("a string holding a NUL, which XML can't carry");
            default:
                break;
            }
            // Other C0 control characters are refused; bytes of 0x80 and up belong to UTF-8
            // sequences and pass.
            if (static_cast<unsigned char>(c) < 0x20) {
                return refuse("a string holding a control character, which XML can't carry");
            }
            // U+FFFE and U+FFFF are no XML characters either.
            if (value.substr(i).starts_with("\xEF\xBF\xBE") || value.substr(i).starts_with("\xEF\xBF\xBF")) {
                return refuse("a string holding U+FFFE or U+FFFF, which XML can't carry");
            }
            out_.push_back(c);
        }
        return true;
    }

    bool leaf(size_t level, std::string_view name, std::string_view value)
    {
        indent(level);
        out_ += "<" + std::string(name) + ">";
        if (!text(value)) {
            return false;
        }
        out_ += "</" + std::string(name) + ">\n";
        return true;
    }

    // The result is readable by realFrom: "nan", a signed infinity, or the shortest form to_chars
    // gives, such as "0.1" or "1e+300".
    static std::string real(double d)
    {
        if (std::isnan(d)) {
            return "nan";
        }
        if (std::isinf(d)) {
            return d > 0 ? "+infinity" : "-infinity";
        }
        char buffer[32];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, d);
        return std::string(buffer, result.ptr);
    }

    bool date(size_t level, const Date& d)
    {
        static const double kFirst =
            double((sys_days(std::chrono::year(0) / 1 / 1) - sys_days(kEpoch)).count()) * 86400;
        static const double kPast =
            double((sys_days(std::chrono::year(10000) / 1 / 1) - sys_days(kEpoch)).count()) * 86400;
        // Years 0 to 9999 keep %04d at four digits, which dateFrom requires; kFirst is negative
        // because year 0 is before the epoch.
        if (!(d.seconds >= kFirst && d.seconds < kPast)) {
            return refuse("a date outside the years 0000 to 9999, which XML can't hold");
        }
        // The date form has whole seconds only, so a fraction is refused rather than rounded away.
        if (d.seconds != std::floor(d.seconds)) {
            return refuse("a date with a fraction of a second, which XML can't hold");
        }
        const auto seconds = static_cast<int64_t>(d.seconds);
        // Floor division for negative times: -1 second gives dayCount -1 and inDay 86399, which is
        // 2000-12-31T23:59:59Z.
        const int64_t dayCount = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
        const int64_t inDay = seconds - dayCount * 86400;
        const std::chrono::year_month_day ymd{sys_days(kEpoch) + days(dayCount)};
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(ymd.year()), unsigned(ymd.month()),
                      unsigned(ymd.day()), int(inDay / 3600), int(inDay / 60 % 60), int(inDay % 60));
        return leaf(level, "date", buffer);
    }

    void data(size_t level, std::string_view bytes)
    {
        indent(level);
        out_ += "<data>\n";
        std::string line;
        for (size_t i = 0; i < bytes.size(); i += 3) {
            uint32_t group = 0;
            for (size_t j = 0; j < 3; ++j) {
                group = group << 8 | (i + j < bytes.size() ? static_cast<unsigned char>(bytes[i + j]) : 0);
            }
            // Padding fills the rest of the group: one byte left gives two digits and "==", two
            // bytes give three digits and "=".
            const size_t digits = std::min<size_t>(bytes.size() - i, 3) + 1;
            for (size_t j = 0; j < 4; ++j) {
                line.push_back(j < digits ? kBase64[group >> (18 - 6 * j) & 0x3F] : '=');
            }
            // 76 characters, which is 19 full groups, make a line; each line is indented at the
            // tags' own level.
            if (line.size() == 76) {
                indent(level);
                out_ += line + "\n";
                line.clear();
            }
        }
        if (!line.empty()) {
            indent(level);
            out_ += line + "\n";
        }
        indent(level);
        out_ += "</data>\n";
    }

    bool element(const Value& value, size_t level)
    {
        // Stopped early: a document past the read cap is refused anyway.
        if (out_.size() > files::kMaxReadSize) {
            return refuse(kPastReadCap);
        }
        if (const auto* s = value.string()) {
            return leaf(level, "string", *s);
        }
        if (const auto* i = std::get_if<int64_t>(&value.v)) {
            return leaf(level, "integer", std::to_string(*i));
        }
        if (const auto* u = std::get_if<uint64_t>(&value.v)) {
            return leaf(level, "integer", std::to_string(*u));
        }
        if (const auto* d = std::get_if<double>(&value.v)) {
            return leaf(level, "real", real(*d));
        }
        if (const auto* b = std::get_if<bool>(&value.v)) {
            indent(level);
            out_ += *b ? "<true/>\n" : "<false/>\n";
            return true;
        }
        if (const auto* d = std::get_if<Date>(&value.v)) {
            return date(level, *d);
        }
        if (const auto* d = std::get_if<Data>(&value.v)) {
            data(level, d->bytes);
            return true;
        }
        if (const auto* u = std::get_if<Uid>(&value.v)) {
            // The reader maps only 0 through 4294967295 back to a reference, so a larger Uid would
            // not survive a round trip.
            if (u->value > std::numeric_limits<uint32_t>::max()) {
                return refuse("a reference past 32 bits, which XML can't hold");
            }
            Dictionary reference;
            // The value is stored as int64_t so that it matches what readsAsReference accepts when
            // the document is read back.
            reference.set(std::string(kUidKey), int64_t(u->value));
            return container(reference, level, true);
        }
        return container(value, level, false);
    }

    bool container(const Value& value, size_t level, bool isReference)
    {
        // The writer's root is at level 0 and the reader's at 1, so a container here at level + 1
        // is refused exactly when the reader would refuse it.
        if (level + 1 > kMaxNesting) {
            return refuse("property list nested too deep");
        }
        // Whatever reaches this point and isn't an array is written as a dictionary.
        const char* name = value.array() ? "array" : "dict";
        const bool empty = value.array() ? value.array()->empty() : value.dictionary()->empty();
        indent(level);
        if (empty) {
            out_ += std::string("<") + name + "/>\n";
            return true;
        }
        out_ += std::string("<") + name + ">\n";
        if (const auto* items = value.array()) {
            for (const auto& item : *items) {
                if (!element(item, level + 1)) {
                    return false;
                }
            }
        } else {
            const auto& entries = value.dictionary()->entries();
            // A plain dictionary of this shape would read back as a Uid, so it is refused; a real
            // reference passes with isReference set.
            if (!isReference && entries.size() == 1 && entries[0].first == kUidKey &&
                readsAsReference(entries[0].second)) {
                return refuse("a dictionary of one CF$UID integer, which XML reads back as a reference");
            }
            for (const auto& [key, item] : entries) {
                // Keys go through text as well, so they get the same escaping and the same
                // refusals as string values.
                if (!leaf(level + 1, "key", key) || !element(item, level + 1)) {
                    return false;
                }
            }
        }
        indent(level);
        out_ += std::string("</") + name + ">\n";
        return true;
    }

    std::string& why_;
    std::string out_;
};

}  // namespace

bool looksLikeXml(std::string_view bytes)
{
    std::optional<std::string> decoded;
    // A UTF-16 document is fully decoded just to look at its start; any reason for a failure is
    // thrown away.
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
        std::string ignored;
        decoded = decode(bytes, ignored);
        if (!decoded) {
            return false;
        }
        bytes = *decoded;
    } else if (bytes.starts_with("\xEF\xBB\xBF")) {
        bytes.remove_prefix(3);
    }
    // The first non-blank characters decide; an all-blank input gives an empty body and false.
    const auto body = bytes.substr(std::min(bytes.size(), bytes.find_first_not_of(" \t\r\n")));
    // The text form has no "<?" or "<!", and "<p" is no hex data.
    return body.starts_with("<?") || body.starts_with("<!") || body.starts_with("<plist");
}

std::optional<Value> parseXml(std::string_view bytes, std::string& why)
{
    const auto text = decode(bytes, why);
    if (!text) {
        return std::nullopt;
    }
    DecodeBudget budget;
    // The decoded text counts against the budget before reading begins, so every value read is
    // charged on top of it.
    if (!budget.charge(DecodeBudget::textCost(text->capacity()))) {
        why = DecodeBudget::refusal();
        return std::nullopt;
    }
    return XmlReader(*text, budget, why).document();
}

std::optional<std::string> serializeXml(const Value& value, std::string& why)
{
    // A fresh writer is made for each call, and `why` is set only when it refuses.
    return XmlWriter(why).write(value);
}

}  // namespace platform::plist
