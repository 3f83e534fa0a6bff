#include "kez/kezBlowfishEncryptionFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "kez/kezBasicEncryptionFilters.h"
#include "kez/kezBitMath.h"

namespace korvex {
namespace {

std::string FromHex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

std::string ToHex(std::string_view bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

std::string Encrypt(TBlowfishEncryptionAlgorithm& bf, std::string block) {
    bf.EncryptBlock(block.data());
    return block;
}

std::string Decrypt(TBlowfishEncryptionAlgorithm& bf, std::string block) {
    bf.DecryptBlock(block.data());
    return block;
}

// Reverses the bytes of every 32-bit group.
std::string SwapWords(std::string s) {
    for (std::size_t i = 0; i + 4 <= s.size(); i += 4) std::reverse(s.begin() + i, s.begin() + i + 4);
    return s;
}

struct Vector {
    const char* key;
    const char* plain;
    const char* cipher;
};

// Eric Young's published ECB vectors (key, plaintext, ciphertext).
const Vector kEcbVectors[] = {
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
    {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
    {"07A1133E4A0B2686", "0248D43806F67172", "1730E5778BEA1DA4"},
    {"3849674C2602319E", "51454B582DDF440A", "A25E7856CF2651EB"},
    {"04B915BA43FEB5B6", "42FD443059577FA2", "353882B109CE8F1A"},
    {"0113B970FD34F2CE", "059B5E0851CF143A", "48F4D0884C379918"},
    {"0170F175468FB5E6", "0756D8E0774761D2", "432193B78951FC98"},
    {"43297FAD38E373FE", "762514B829BF486A", "13F04154D69D1AE5"},
    {"07A7137045DA2A16", "3BDD119049372802", "2EEDDA93FFD39C79"},
    {"04689104C2FD3B2F", "26955F6835AF609A", "D887E0393C2DA6E3"},
    {"37D06BB516CB7546", "164D5E404F275232", "5F99D04F5B163969"},
    {"1F08260D1AC2465E", "6B056E18759F5CCA", "4A057A3B24D3977B"},
    {"584023641ABA6176", "004BD6EF09176062", "452031C1E4FADA8E"},
    {"025816164629B007", "480D39006EE762F2", "7555AE39F59B87BD"},
    {"49793EBC79B3258F", "437540C8698F3CFA", "53C55F9CB49FC019"},
    {"4FB05E1515AB73A7", "072D43A077075292", "7A8E7BFA937E89A3"},
    {"49E95D6D4CA229BF", "02FE55778117F12A", "CF9C5D7A4986ADB5"},
    {"018310DC409B26D6", "1D9D5C5018F728C2", "D1ABB290658BC778"},
    {"1C587F1C13924FEF", "305532286D6F295A", "55CB3774D13EF201"},
    {"0101010101010101", "0123456789ABCDEF", "FA34EC4847B268B2"},
    {"1F1F1F1F0E0E0E0E", "0123456789ABCDEF", "A790795108EA3CAE"},
    {"E0FEE0FEF1FEF1FE", "0123456789ABCDEF", "C39E072D9FAC631D"},
    {"0000000000000000", "FFFFFFFFFFFFFFFF", "014933E0CDAFF6E4"},
    {"FFFFFFFFFFFFFFFF", "0000000000000000", "F21E9A77B71C49BC"},
    {"0123456789ABCDEF", "0000000000000000", "245946885754369A"},
    {"FEDCBA9876543210", "FFFFFFFFFFFFFFFF", "6B5C5A9C5D9E0A5A"},
};

// The published key-length vectors: plaintext FEDCBA9876543210 under the first
// n bytes of F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677.
const char* const kKeyLengthCiphers[] = {
    "F9AD597C49DB005E", "E91D21C1D961A6D6", "E9C2B70A1BC65CF3", "BE1E639408640F05",
    "B39E44481BDB1E6E", "9457AA83B1928C0D", "8BB77032F960629D", "E87A244E2CC85E82",
    "15750E7A4F4EC577", "122BA70B3AB64AE0", "3A833C9AFFC537F6", "9409DA87A90F6BF2",
    "884F80625060B8B4", "1F85031C19E11968", "79D9373A714CA34F", "93142887EE3BE15C",
    "03429E838CE2D14B", "A4299E27469FF67B", "AFD5AED1C1BC96A8", "10851C0E3858DA9F",
    "E6F51ED79B9DB21F", "64A6E14AFD36B46F", "80C7D7D45A5479AD", "05044B62FA52D080",
};

TEST(PublishedBlowfish, EcbVectors) {
    for (const auto& v : kEcbVectors) {
        TBlowfishEncryptionAlgorithm bf(FromHex(v.key), TBlowfishVariant::Published());
        EXPECT_EQ(ToHex(Encrypt(bf, FromHex(v.plain))), v.cipher) << "key " << v.key;
        EXPECT_EQ(ToHex(Decrypt(bf, FromHex(v.cipher))), v.plain) << "key " << v.key;
    }
}

TEST(PublishedBlowfish, KeyLengthVectors) {
    const std::string fullKey = FromHex("F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677");
    const std::string plain = FromHex("FEDCBA9876543210");
    for (std::size_t n = 1; n <= fullKey.size(); ++n) {
        TBlowfishEncryptionAlgorithm bf(fullKey.substr(0, n), TBlowfishVariant::Published());
        EXPECT_EQ(ToHex(Encrypt(bf, plain)), kKeyLengthCiphers[n - 1]) << "key of " << n << " bytes";
    }
}

// Each of the protocol's differences, switched on alone, has a checkable
// relation to the published cipher where one exists.
TEST(BlowfishVariant, LittleEndianBlocksSwapTheBytesOfEachWord) {
    TBlowfishVariant variant = TBlowfishVariant::Published();
    variant.LittleEndianBlocks = true;
    for (const auto& v : kEcbVectors) {
        TBlowfishEncryptionAlgorithm bf(FromHex(v.key), variant);
        EXPECT_EQ(ToHex(SwapWords(Encrypt(bf, SwapWords(FromHex(v.plain))))), v.cipher) << "key " << v.key;
    }
}

TEST(BlowfishVariant, FoldedKeyReadsTheKeyBlockLittleEndian) {
    // A key of up to 72 bytes that divides 72 folds into itself repeated; read
    // little-endian it equals the published schedule of the word-swapped key.
    TBlowfishVariant variant = TBlowfishVariant::Published();
    variant.FoldedKey = true;
    for (const auto& v : kEcbVectors) {
        TBlowfishEncryptionAlgorithm bf(SwapWords(FromHex(v.key)), variant);
        EXPECT_EQ(ToHex(Encrypt(bf, FromHex(v.plain))), v.cipher) << "key " << v.key;
    }
}

TEST(BlowfishVariant, EveryDifferenceIsInTheProtocolCipher) {
    const std::string key = "a key text of the handshake";
    const std::string plain = FromHex("0123456789ABCDEF");
    TBlowfishEncryptionAlgorithm protocol(key);
    const std::string reference = Encrypt(protocol, plain);
    bool TBlowfishVariant::*flags[] = {&TBlowfishVariant::MaskedRoundFunction, &TBlowfishVariant::ReversedTables,
                                       &TBlowfishVariant::LittleEndianBlocks, &TBlowfishVariant::FoldedKey};
    for (auto flag : flags) {
        TBlowfishVariant variant = TBlowfishVariant::Protocol();
        variant.*flag = false;
        TBlowfishEncryptionAlgorithm other(key, variant);
        EXPECT_NE(Encrypt(other, plain), reference);
    }
}

// Known answers of the protocol cipher, cross-checked against a separately
// written model of it; the client program must produce the same.
TEST(BlowfishVariant, ProtocolKnownAnswers) {
    struct Case {
        std::string key;
        const char* plain;
        const char* cipher;
    };
    const Case cases[] = {
        {"", "0000000000000000", "8C46AE99C4317C6B"},
        {"abc", "0123456789ABCDEF", "675A9FE80B62B56D"},
        {std::string(72, 'k'), "FFFFFFFFFFFFFFFF", "1CF3669CB8BE0725"},
        // 73 characters: the text folds in two passes.
        {"The quick brown fox jumps over the lazy dog, then over 90 more lazy dogs!",
         "0011223344556677", "35F3196D2B8B0426"},
    };
    for (const auto& c : cases) {
        TBlowfishEncryptionAlgorithm bf(c.key);
        EXPECT_EQ(ToHex(Encrypt(bf, FromHex(c.plain))), c.cipher) << "key \"" << c.key << "\"";
        EXPECT_EQ(ToHex(Decrypt(bf, FromHex(c.cipher))), c.plain) << "key \"" << c.key << "\"";
    }
}

TEST(BlowfishVariant, DecryptUndoesEncryptAndTheReverse) {
    const std::string keys[] = {"", "x", std::string(48, '\xFE'), std::string(200, '\x01')};
    std::string block = FromHex("00FF7F8001FE10EF");
    for (const auto& key : keys) {
        TBlowfishEncryptionAlgorithm bf(key);
        EXPECT_EQ(Decrypt(bf, Encrypt(bf, block)), block);
        EXPECT_EQ(Encrypt(bf, Decrypt(bf, block)), block);
        EXPECT_NE(Encrypt(bf, block), Decrypt(bf, block));
    }
}

TEST(ExpandKey, FoldsTheTextIntoTheKeyBlock) {
    auto expand = [](std::string_view text) {
        std::string block(72, '\x55');
        ExpandKey(text, reinterpret_cast<std::uint8_t*>(block.data()), 71);
        return block;
    };
    EXPECT_EQ(expand(""), std::string(72, '\0'));
    EXPECT_EQ(expand("a"), std::string(72, 'a'));

    std::string text72;
    for (int i = 0; i < 72; ++i) text72.push_back(static_cast<char>('A' + i % 50));
    EXPECT_EQ(expand(text72), text72) << "a text of one block is taken as it is";

    const std::string text48 = text72.substr(0, 48);
    EXPECT_EQ(expand(text48), text48 + text48.substr(0, 24));

    // 76 bytes extend to 144: the second pass rotates what the first stored.
    // Word 0 = 1 and word 18 = 0x21: RotateLeft32(1, 0x21 mod 32) xor 0x21;
    // word 19 (the text's word 0 again) lands on word 1: 0 rotated, xor 1.
    std::string text76(76, '\0');
    text76[0] = '\x01';
    text76[72] = '\x21';
    std::string expected(72, '\0');
    expected[0] = '\x23';
    expected[4] = '\x01';
    EXPECT_EQ(ToHex(expand(text76)), ToHex(expected));
}

TEST(ExpandKey, RotateLeft32TakesTheCountModThirtyTwo) {
    EXPECT_EQ(RotateLeft32(0x80000001u, 1), 0x00000003u);
    EXPECT_EQ(RotateLeft32(0x12345678u, 0), 0x12345678u);
    EXPECT_EQ(RotateLeft32(0x12345678u, 32), 0x12345678u);
    EXPECT_EQ(RotateLeft32(0x12345678u, 36), 0x23456781u);
    EXPECT_EQ(RotateLeft32(0x12345678u, 0xFFFFFFFFu), 0x091A2B3Cu);
}

}  // namespace
}  // namespace korvex
