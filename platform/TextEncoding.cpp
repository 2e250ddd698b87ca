#include "TextEncoding.h"

#include <algorithm>
#include <cerrno>
#include <iconv.h>
#include <limits>

namespace platform {

namespace {

// One iconv conversion descriptor, closed with the object.
class Converter {
public:
    Converter(const char* from, const char* to) : cd_(iconv_open(to, from)) {}
    ~Converter()
    {
        if (valid()) {
            iconv_close(cd_);
        }
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // (iconv_t)-1 is how iconv_open reports a failure.
    bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }  // NOLINT(performance-no-int-to-ptr)

    // Nothing, with `tooLarge` set, once the output would pass `limit` bytes.
    std::optional<std::string> run(std::string_view bytes, size_t limit, bool& tooLarge)
    {
        std::string out(std::min(bytes.size() * 2 + 16, limit + 1), '\0');
        size_t used = 0;
        char* in = const_cast<char*>(bytes.data());  // iconv never writes through it
        size_t inLeft = bytes.size();
        bool flushing = false;
        for (;;) {
            char* outPtr = out.data() + used;
            size_t outLeft = out.size() - used;
            // The final call without input ends any shift state of the target.
            size_t result = flushing ? iconv(cd_, nullptr, nullptr, &outPtr, &outLeft)
                                     : iconv(cd_, &in, &inLeft, &outPtr, &outLeft);
            used = out.size() - outLeft;
            if (result == static_cast<size_t>(-1)) {
                if (errno != E2BIG) {
                    return std::nullopt;  // invalid, incomplete or unrepresentable
                }
                if (out.size() > limit) {
                    tooLarge = true;
                    return std::nullopt;
                }
                out.resize(std::min(out.size() * 2, limit + 1));
                continue;
            }
            // A positive count is of characters converted in a way that can't
            // be undone: some iconvs write "?" for what they can't map and
            // still succeed.
            if (result > 0) {
                return std::nullopt;
            }
            if (flushing) {
                break;
            }
            flushing = true;
        }
        if (used > limit) {
            tooLarge = true;
            return std::nullopt;
        }
        out.resize(used);
        // The buffer was sized for the worst case; what callers keep of it
        // should be what it holds.
        if (out.capacity() > used + used / 8 + 64) {
            out.shrink_to_fit();
        }
        return out;
    }

private:
    iconv_t cd_;
};

}  // namespace

std::optional<std::string> convert(std::string_view bytes, const char* from, const char* to)
{
    bool tooLarge = false;
    return convert(bytes, from, to, std::numeric_limits<size_t>::max() - 1, tooLarge);
}

std::optional<std::string> convert(std::string_view bytes, const char* from, const char* to, size_t limit,
                                   bool& tooLarge)
{
    tooLarge = false;
    if (!from || !to) {
        return std::nullopt;
    }
    Converter converter(from, to);
    if (!converter.valid()) {
        return std::nullopt;
    }
    return converter.run(bytes, limit, tooLarge);
}

bool isUtf8(std::string_view text)
{
    for (size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead < 0x80) {
            ++at;
            continue;
        }
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (text.size() - at < length) {
            return false;
        }
        for (size_t i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(text[at + i]);
            if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) {
                return false;
            }
        }
        at += length;
    }
    return true;
}

// Little-endian on both sides, so the byte order of this machine never matters.
std::optional<std::u16string> utf16FromUtf8(std::string_view utf8)
{
    auto bytes = convert(utf8, "UTF-8", "UTF-16LE");
    if (!bytes) {
        return std::nullopt;
    }
    std::u16string units(bytes->size() / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i) {
        units[i] = static_cast<char16_t>(static_cast<unsigned char>((*bytes)[2 * i]) |
                                         static_cast<unsigned char>((*bytes)[2 * i + 1]) << 8);
    }
    return units;
}

std::optional<std::string> utf8FromUtf16(std::u16string_view units)
{
    std::string bytes(units.size() * 2, '\0');
    for (size_t i = 0; i < units.size(); ++i) {
        bytes[2 * i] = static_cast<char>(units[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(units[i] >> 8);
    }
    return convert(bytes, "UTF-16LE", "UTF-8");
}

}  // namespace platform
