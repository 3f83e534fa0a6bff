#include "core/MD5.h"

#include <gtest/gtest.h>

#include "base/Exceptions.h"
#include "core/StringPair.h"

namespace korvex {
namespace {

TEST(MD5, KnownDigests) {
    struct Case {
        std::string Text;
        const char* Hex;
    };
    const Case cases[] = {
        // The test suite of RFC 1321.
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        // Lengths around the padding and block boundaries.
        {std::string(55, 'x'), "04364420e25c512fd958a70738aa8f72"},
        {std::string(56, 'x'), "668a72d5ba17f08e62dabcafad6db14b"},
        {std::string(63, 'x'), "7dc2ca208106a2f703567bdff99d8981"},
        {std::string(64, 'x'), "c1bb4f81d892b2d57947682aeb252456"},
        {std::string(65, 'x'), "1bc932052302d074bdec39795fe00cf6"},
        {std::string(119, 'x'), "ab347a5f68c8a443cfcddc633f12c24f"},
        {std::string(120, 'x'), "fb98667f98096de92620b64f46e1c5b5"},
    };
    for (const Case& c : cases) EXPECT_EQ(DigestToHex(MD5Digest(c.Text)), c.Hex) << "length " << c.Text.size();
}

TEST(MD5, PiecewiseUpdatesMatchOneShot) {
    // A million 'a' fed in uneven pieces that straddle the 64-byte blocks.
    TMD5 md5;
    const std::string chunk(997, 'a');
    std::size_t fed = 0;
    for (std::size_t piece = 1; fed < 1000000; piece = piece % 130 + 1) {
        std::size_t n = std::min({piece, chunk.size(), 1000000 - fed});
        md5.Update(chunk.data(), n);
        fed += n;
    }
    EXPECT_EQ(DigestToHex(md5.Final()), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(MD5, FinishedDigestRefusesMoreInput) {
    TMD5 md5;
    md5.Update("abc");
    md5.Final();
    EXPECT_THROW(md5.Update("x"), EInvalidOperation);
    EXPECT_THROW(md5.Final(), EInvalidOperation);
}

}  // namespace
}  // namespace korvex
