// MD5 digests of bytes and of files on an in-memory platform.
#include "MD5Hash.h"
#include "FakePlatform.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdint>

TEST(MD5Hash, KnownDigests)
{
    const std::pair<std::string, const char*> cases[] = {
        // The test suite of RFC 1321.
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        // Bytes that are no text, and an input of many blocks.
        {std::string("a\0b\xff", 4), "0dd4df5b5be53b9566c53387ec9a7bac"},
        {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
    };
    for (const auto& [bytes, digest] : cases) {
        EXPECT_EQ(MD5Hash::hashForData(bytes), digest)
            << "input of " << bytes.size() << " bytes: " << bytes.substr(0, 30);
    }
}

// The length the system's engine takes is 32 bits, so 4 GiB is refused. The
// pages are mapped and never touched, so they cost no memory.
TEST(MD5Hash, FourGibibytesAreRefused)
{
    const size_t size = size_t(UINT32_MAX) + 1;
    void* pages = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    EXPECT_EQ(MD5Hash::hashForData(std::string_view(static_cast<const char*>(pages), size)), "");
    munmap(pages, size);
}

TEST(MD5Hash, Files)
{
    FakePlatform fake;
    fake.addFile("/p/empty");
    fake.addFile("/p/abc", "abc");

    EXPECT_EQ(MD5Hash::hashForFile(fake, "/p/empty"), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(MD5Hash::hashForFile(fake, "/p/abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(MD5Hash::hashForFile(fake, "/p/missing"), std::nullopt);
    EXPECT_EQ(MD5Hash::hashForFile(fake, "/p"), std::nullopt) << "a folder has no contents to hash";
}
