/*
 * Computes MD5 digests with CommonCrypto on Apple systems and with OpenSSL's EVP interface
 * elsewhere, refusing inputs of 4 GiB or more on both so every system accepts the same sizes.
 */
#include "Digest.h"

#include <cstdint>
#include <limits>

#ifdef __APPLE__
#include <CommonCrypto/CommonDigest.h>
#else
#include <openssl/evp.h>

#include <memory>
#endif

namespace platform {

namespace {

// The same limit on every system, so none gives a digest another refuses.
bool countFits(std::string_view bytes)
{
    // At most 2^32 - 1 bytes, the largest count a 32-bit length holds.
    return bytes.size() <= std::numeric_limits<uint32_t>::max();
}

}  // namespace

#ifdef __APPLE__

std::optional<MD5Digest> md5(std::string_view bytes)
{
    if (!countFits(bytes)) {
        return std::nullopt;
    }
    // CC_MD5 returns the output pointer, or null on failure.
    MD5Digest digest;
    // MD5 is deprecated for security uses; here it only identifies a file.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
    if (!CC_MD5(bytes.data(), static_cast<CC_LONG>(bytes.size()), digest.data())) {
        return std::nullopt;
    }
#pragma clang diagnostic pop
    return digest;
}

#else

namespace {

struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_MD_CTX, ContextFree>;

}  // namespace

std::optional<MD5Digest> md5(std::string_view bytes)
{
    if (!countFits(bytes)) {
        return std::nullopt;
    }
    // The unique_ptr frees the context on every return; a null context from a failed allocation
    // ends the chain at once.
    Context context(EVP_MD_CTX_new());
    MD5Digest digest;
    unsigned int length = 0;
    // Each step must succeed in order, and the engine must write exactly 16 bytes.
    if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1 ||
        EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != digest.size()) {
        return std::nullopt;
    }
    return digest;
}

#endif

}  // namespace platform
