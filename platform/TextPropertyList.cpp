/*
 * Reads the old text form of property lists, and strings tables, into Values. decodeText turns a
 * file's bytes (UTF-16 with a byte-order mark, or UTF-8 with or without one) into UTF-8.
 * TextReader then walks that text by recursive descent with one cursor, charging what it allocates
 * to a DecodeBudget and writing the reason for a refusal into a string shared with its caller. A
 * document is either one value, or a brace-less dictionary body when it starts with a string
 * followed by "=" or ";". Of the entry points, only parseStringsTable accepts "key;" and a key
 * given twice.
 */
#include "TextPropertyList.h"

#include "TextEncoding.h"

namespace platform::plist {

namespace {

// The six ASCII blanks, which separate tokens and may also sit between the hex digits of data.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The characters an unquoted string may hold; any other character ends it, so "a=b;" reads the key
// "a" with no blank needed.
bool isUnquotedCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           c == '+' || c == '/' || c == ':' || c == '.' || c == '-';
}

// The value of a hex digit in either case, or -1, which callers test to end a \U escape or to
// refuse data.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Reads one document; every failure leaves the whole read without a value,
// and `why` says why when there is more to say than that the text is no
// property list. Recursion is bounded by kMaxNesting.
class TextReader {
public:
    // A strings table lets "key;" stand for "key = key;" and a later key
    // replace an earlier one, as the system reads such tables. A property list
    // allows neither: there "key;" is a typo that would invent keys, and a
    // rewrite could not keep both values of a key.
    TextReader(std::string_view text, bool stringsTable, DecodeBudget& budget, std::string& why)
        : text_(text)
        , stringsTable_(stringsTable)
        , budget_(budget)
        , why_(why)
    {
    }

    // Nothing but blanks and comments.
    bool blank() { return skipSpace() && atEnd(); }

    // The first value is read and then, for a strings file, read again as the first key: for "a" =
    // "b"; the string "a" is found, "=" follows, and the cursor goes back to 0.
    std::optional<Value> document()
    {
        if (!skipSpace() || atEnd()) {
            return std::nullopt;
        }
        // The outermost container is level 1, so exactly kMaxNesting levels of containers are
        // accepted.
        auto first = value(1);
        if (!first || !skipSpace()) {
            return std::nullopt;
        }
        if (atEnd()) {
            return first;
        }
        // A string followed by "=" or ";" starts a strings file.
        if (first->string() && (peek() == '=' || peek() == ';')) {
            // The closer '\0' makes the entries run to the end of the text.
            at_ = 0;
            Dictionary entries;
            if (!dictionaryBody(entries, 1, '\0')) {
                return std::nullopt;
            }
            return Value(std::move(entries));
        }
        // Anything else after a complete value, as in "a b" or "(1) (2)", is not a property list.
        return std::nullopt;
    }

private:
    bool atEnd() const { return at_ >= text_.size(); }
    char peek() const { return text_[at_]; }
    bool startsWith(std::string_view prefix) const { return text_.substr(at_).substr(0, prefix.size()) == prefix; }

    // refuse and fail set the reason the caller sees; callers above only pass the failure on, so
    // the innermost reason is the one that survives.
    std::nullopt_t refuse(std::string reason)
    {
        why_ = std::move(reason);
        return std::nullopt;
    }

    bool fail(std::string reason)
    {
        why_ = std::move(reason);
        return false;
    }

    // The budget's total only grows, so once it passes the bound every later charge fails too.
    bool charge(uint64_t bytes)
    {
        if (budget_.charge(bytes)) {
            return true;
        }
        why_ = DecodeBudget::refusal();
        return false;
    }

    // Skips blanks and comments; false inside an unterminated comment.
    bool skipSpace()
    {
        while (!atEnd()) {
            if (isSpace(peek())) {
                ++at_;
            } else if (startsWith("//")) {
                const auto end = text_.find('\n', at_);
                at_ = end == std::string_view::npos ? text_.size() : end + 1;
            } else if (startsWith("/*")) {
                const auto end = text_.find("*/", at_ + 2);
                if (end == std::string_view::npos) {
                    return false;
                }
                at_ = end + 2;
            } else {
                break;
            }
        }
        return true;
    }

    // A value whose containers, if any, sit at nesting level `level`.
    std::optional<Value> value(size_t level)
    {
        if (atEnd()) {
            return std::nullopt;
        }
        const char c = peek();
        if (c == '{' || c == '(') {
            // The check comes before the bracket is consumed: a container at level 513 is refused
            // with its reason.
            if (level > kMaxNesting) {
                return refuse("property list nested too deep");
            }
            ++at_;
            if (c == '(') {
                return array(level);
            }
            Dictionary entries;
            if (!dictionaryBody(entries, level, '}')) {
                return std::nullopt;
            }
            return Value(std::move(entries));
        }
        if (c == '<') {
            return data();
        }
        // Every other token is a string, so 12 and YES read as the strings "12" and "YES";
        // Value::integer and Value::boolean interpret them later.
        auto text = string();
        // The charge is by capacity, since that is what the heap holds.
        if (!text || !charge(DecodeBudget::textCost(text->capacity()))) {
            return std::nullopt;
        }
        return Value(std::move(*text));
    }

    // Entries up to the closing character; '\0' means up to the end.
    bool dictionaryBody(Dictionary& entries, size_t level, char closer)
    {
        for (;;) {
            if (!skipSpace()) {
                return false;
            }
            if (atEnd()) {
                // Running out of text ends a brace-less strings-file body; a braced dictionary
                // still missing its "}" fails.
                return closer == '\0';
            }
            if (closer != '\0' && peek() == closer) {
                ++at_;
                return true;
            }
            auto key = string();
            if (!key || !skipSpace() || atEnd()) {
                return false;
            }
            Value entry;
            if (peek() == ';') {
                if (!stringsTable_) {
                    return fail("text property list with a key and no value, as in \"key;\", "
                                "which only a strings table allows");
                }
                // The key is copied, so its text is charged a second time for the value.
                entry = *key;  // "key;" stands for "key = key;"
                if (!charge(DecodeBudget::textCost(key->capacity()))) {
                    return false;
                }
            } else if (peek() == '=') {
                ++at_;
                if (!skipSpace()) {
                    return false;
                }
                auto read = value(level + 1);
                // Every value must be followed by ";", the last one too, so {a = b} fails.
                if (!read || !skipSpace() || atEnd() || peek() != ';') {
                    return false;
                }
                entry = std::move(*read);
            } else {
                return false;
            }
            ++at_;  // the ';'
            // In a strings table, set puts the later value in the place of the earlier key; in a
            // property list the repeated key is refused, and the reason names it.
            if (!stringsTable_ && entries.find(*key)) {
                return fail(duplicateKeyRefusal(*key));
            }
            // The entry cost counts the key's heap twice, once for the entry and once for the
            // index.
            if (!charge(DecodeBudget::entryCost(key->capacity()))) {
                return false;
            }
            entries.set(std::move(*key), std::move(entry));
        }
    }

    // Items are separated by commas, and a trailing comma is allowed: "()" and "(a,)" read, while
    // "(a b)" and "(,)" fail.
    std::optional<Value> array(size_t level)
    {
        Array items;
        for (;;) {
            if (!skipSpace() || atEnd()) {
                return std::nullopt;
            }
            if (peek() == ')') {
                ++at_;
                return Value(std::move(items));
            }
            auto item = value(level + 1);
            if (!item || !skipSpace() || atEnd() || !charge(DecodeBudget::kItemCost)) {
                return std::nullopt;
            }
            items.push_back(std::move(*item));
            if (peek() == ',') {
                ++at_;  // a comma before ')' is allowed
            } else if (peek() != ')') {
                return std::nullopt;
            }
        }
    }

    // <hex digits>, blanks allowed between them.
    std::optional<Value> data()
    {
        // The cursor skips the '<'. Digits pair up high nibble first, even across blanks: "<0a
        // 1B>" gives 0x0a 0x1b, and "<0 a>" gives 0x0a.
        ++at_;
        std::string bytes;
        int high = -1;
        for (;;) {
            if (atEnd()) {
                return std::nullopt;
            }
            const char c = text_[at_++];
            if (c == '>') {
                break;
            }
            if (isSpace(c)) {
                continue;
            }
            const int digit = hexDigit(c);
            if (digit < 0) {
                return std::nullopt;
            }
            if (high < 0) {
                high = digit;
            } else {
                bytes.push_back(static_cast<char>(high << 4 | digit));
                high = -1;
            }
        }
        // An odd number of digits, as in "<abc>", is refused.
        if (high >= 0) {
            return std::nullopt;  // half a byte
        }
        if (!charge(DecodeBudget::textCost(bytes.capacity()))) {
            return std::nullopt;
        }
        return Value(Data{std::move(bytes)});
    }

    // A quoted or unquoted string.
    std::optional<std::string> string()
    {
        if (atEnd()) {
            return std::nullopt;
        }
        const char c = peek();
        if (c == '"' || c == '\'') {
            return quoted(c);
        }
        const size_t start = at_;
        while (!atEnd() && isUnquotedCharacter(peek())) {
            ++at_;
        }
        // An empty run means the current character can't start a string, such as "=" or "}".
        if (at_ == start) {
            return std::nullopt;
        }
        return std::string(text_.substr(start, at_ - start));
    }

    // Either quote character may open a string, and the other one may then appear inside it
    // unescaped.
    std::optional<std::string> quoted(char quote)
    {
        ++at_;
        std::string text;
        // Characters given by \U and octal escapes, as UTF-16 code units, so
        // that an escaped surrogate pair becomes one character.
        std::u16string escaped;
        // Pending escaped units are converted before any literal character or other escape, so a
        // surrogate pair is joined only when its two escapes are adjacent.
        auto flush = [&] {
            if (escaped.empty()) {
                return true;
            }
            auto utf8 = utf8FromUtf16(escaped);
            escaped.clear();
            if (!utf8) {
                return false;  // a lone surrogate
            }
            text += *utf8;
            return true;
        };
        for (;;) {
            if (atEnd()) {
                return std::nullopt;
            }
            char c = text_[at_++];
            if (c == quote) {
                break;
            }
            if (c != '\\') {
                if (!flush()) {
                    return std::nullopt;
                }
                text.push_back(c);
                continue;
            }
            if (atEnd()) {
                return std::nullopt;
            }
            c = text_[at_++];
            // \U takes up to four hex digits, so "\U41" is "A", and "\UD83D\UDE00" becomes one
            // character. A \U with no hex digit after it falls through to the switch and stands
            // for "U".
            if (c == 'U' && !atEnd() && hexDigit(peek()) >= 0) {
                char16_t unit = 0;
                for (int i = 0; i < 4 && !atEnd() && hexDigit(peek()) >= 0; ++i) {
                    unit = static_cast<char16_t>(unit << 4 | hexDigit(text_[at_++]));
                }
                escaped.push_back(unit);
                continue;
            }
            // An octal escape takes up to three digits as a UTF-16 unit, not a byte: "\101" is
            // "A", and "\377" is U+00FF, which is two UTF-8 bytes.
            if (c >= '0' && c <= '7') {
                // Taken as a character code.
                char16_t unit = static_cast<char16_t>(c - '0');
                // Only three digits are read, so in "\1012" the "2" stays a literal character.
                for (int i = 1; i < 3 && !atEnd() && peek() >= '0' && peek() <= '7'; ++i) {
                    unit = static_cast<char16_t>(unit << 3 | (text_[at_++] - '0'));
                }
                escaped.push_back(unit);
                continue;
            }
            // Any other escape ends the run of escaped units first, keeping the order of the
            // characters.
            if (!flush()) {
                return std::nullopt;
            }
            switch (c) {
            case 'a':
                text.push_back('\a');
                break;
            case 'b':
                text.push_back('\b');
                break;
            case 'f':
                text.push_back('\f');
                break;
            case 'n':
                text.push_back('\n');
                break;
            case 'r':
                text.push_back('\r');
                break;
            case 't':
                text.push_back('\t');
                break;
            case 'v':
                text.push_back('\v');
                break;
            default:
                text.push_back(c);
                break;  // \\, \", \' and any other character stand for themselves
            }
        }
        // A string that ends with escapes still has them pending when the closing quote is
        // reached.
        if (!flush()) {
            return std::nullopt;
        }
        return text;
    }

    // A view of the text, so the text must outlive the reader; budget_ and why_ belong to the
    // caller.
    std::string_view text_;
    bool stringsTable_;
    DecodeBudget& budget_;
    std::string& why_;
    size_t at_ = 0;
};

// The document of a decoded file, its own copy counted against the budget.
std::optional<Value> read(const std::string& text, bool stringsTable, std::string& why)
{
    // Each file gets a fresh budget, and the decoded copy of the file is charged before anything
    // is read.
    DecodeBudget budget;
    if (!budget.charge(DecodeBudget::textCost(text.capacity()))) {
        why = DecodeBudget::refusal();
        return std::nullopt;
    }
    return TextReader(text, stringsTable, budget, why).document();
}

}  // namespace

std::optional<Value> parseText(std::string_view utf8)
{
    std::string why;
    return parseText(utf8, why);
}

std::optional<Value> parseText(std::string_view utf8, std::string& why)
{
    // The text is taken as given: no byte-order mark is handled, no encoding is checked, and its
    // own bytes are not charged.
    DecodeBudget budget;
    auto value = TextReader(utf8, false, budget, why).document();
    // The generic reason is given only when the reader left none.
    if (!value && why.empty()) {
        why = "no property list in any form";
    }
    return value;
}

std::optional<Value> parseTextFile(std::string_view bytes, std::string& why)
{
    const auto text = decodeText(bytes);
    auto value = text ? read(*text, false, why) : std::nullopt;
    if (!value && why.empty()) {
        why = "no property list in any form";
    }
    return value;
}

std::optional<std::string> decodeText(std::string_view bytes)
{
    auto utf16 = [&](const char* encoding) -> std::optional<std::string> {
        // The two-byte byte-order mark is dropped, and odd lengths are refused before iconv sees
        // them.
        bytes.remove_prefix(2);
        if (bytes.size() % 2 != 0) {
            return std::nullopt;
        }
        return convert(bytes, encoding, "UTF-8");
    };
    if (bytes.starts_with("\xFF\xFE")) {
        return utf16("UTF-16LE");
    }
    if (bytes.starts_with("\xFE\xFF")) {
        return utf16("UTF-16BE");
    }
    // A UTF-8 byte-order mark is dropped; text without any mark must be valid UTF-8, and no other
    // encoding is tried.
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        bytes.remove_prefix(3);
    }
    if (!isUtf8(bytes)) {
        return std::nullopt;
    }
    return std::string(bytes);
}

std::optional<Dictionary> parseStringsTable(std::string_view bytes)
{
    const auto text = decodeText(bytes);
    if (!text) {
        return std::nullopt;
    }
    std::string why;
    DecodeBudget unused;
    // A file with nothing but blanks and comments is an empty table, whereas document would refuse
    // it; blank allocates nothing, so its budget is never charged.
    if (TextReader(*text, true, unused, why).blank()) {
        return Dictionary();
    }
    auto value = read(*text, true, why);
    // A table that reads as one value other than a dictionary, such as "a" alone or (1), is
    // refused.
    if (!value || !value->dictionary()) {
        return std::nullopt;
    }
    return std::move(*value->dictionary());
}

}  // namespace platform::plist
