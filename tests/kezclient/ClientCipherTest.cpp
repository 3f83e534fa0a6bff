// The client's block cipher: pi tables proven by the published Blowfish vectors,
// the protocol's modified Blowfish, key folding and the block stream.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>

#include "tests/support/qvTestClientCipher.h"
#include "tests/support/qvTestPiTables.h"

using namespace korvex::testclient;

namespace {

std::string Unhex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

std::uint8_t* Bytes(std::string& s) { return reinterpret_cast<std::uint8_t*>(s.data()); }

}  // namespace

TEST(PiTables, CheckedInTableEqualsFreshlyComputedDigits) {
    const auto fresh = ComputePiFractionWords(BlowfishTableWords);
    const auto& table = BlowfishPiWords();
    ASSERT_EQ(fresh.size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) ASSERT_EQ(fresh[i], table[i]) << "word " << i;
    EXPECT_EQ(table.front(), 0x243F6A88u);
    EXPECT_EQ(table.back(), 0x3AC372E6u);
}

// Published Blowfish vectors (Eric Young's set and Schneier's text keys): they
// can only all pass when every pi word of the tables is right.
TEST(StandardBlowfish, PublishedVectors) {
    struct Case {
        const char* key;  // hex, or text when `textKey`
        bool textKey;
        const char* plain;
        const char* cipher;
    };
    const Case cases[] = {
        {"0000000000000000", false, "0000000000000000", "4EF997456198DD78"},
        {"FFFFFFFFFFFFFFFF", false, "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
        {"3000000000000000", false, "1000000000000001", "7D856F9A613063F2"},
        {"1111111111111111", false, "1111111111111111", "2466DD878B963C9D"},
        {"0123456789ABCDEF", false, "1111111111111111", "61F9C3802281B096"},
        {"1111111111111111", false, "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
        {"FEDCBA9876543210", false, "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
        {"7CA110454A1A6E57", false, "01A1D6D039776742", "59C68245EB05282B"},
        {"0131D9619DC1376E", false, "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
        {"07A1133E4A0B2686", false, "0248D43806F67172", "1730E5778BEA1DA4"},
        {"3849674C2602319E", false, "51454B582DDF440A", "A25E7856CF2651EB"},
        {"04B915BA43FEB5B6", false, "42FD443059577FA2", "353882B109CE8F1A"},
        {"0113B970FD34F2CE", false, "059B5E0851CF143A", "48F4D0884C379918"},
        {"0170F175468FB5E6", false, "0756D8E0774761D2", "432193B78951FC98"},
        {"43297FAD38E373FE", false, "762514B829BF486A", "13F04154D69D1AE5"},
        {"07A7137045DA2A16", false, "3BDD119049372802", "2EEDDA93FFD39C79"},
        {"04689104C2FD3B2F", false, "26955F6835AF609A", "D887E0393C2DA6E3"},
        {"37D06BB516CB7546", false, "164D5E404F275232", "5F99D04F5B163969"},
        {"1F08260D1AC2465E", false, "6B056E18759F5CCA", "4A057A3B24D3977B"},
        {"584023641ABA6176", false, "004BD6EF09176062", "452031C1E4FADA8E"},
        {"025816164629B007", false, "480D39006EE762F2", "7555AE39F59B87BD"},
        {"49793EBC79B3258F", false, "437540C8698F3CFA", "53C55F9CB49FC019"},
        {"4FB05E1515AB73A7", false, "072D43A077075292", "7A8E7BFA937E89A3"},
        {"49E95D6D4CA229BF", false, "02FE55778117F12A", "CF9C5D7A4986ADB5"},
        {"018310DC409B26D6", false, "1D9D5C5018F728C2", "D1ABB290658BC778"},
        {"1C587F1C13924FEF", false, "305532286D6F295A", "55CB3774D13EF201"},
        {"0101010101010101", false, "0123456789ABCDEF", "FA34EC4847B268B2"},
        {"1F1F1F1F0E0E0E0E", false, "0123456789ABCDEF", "A790795108EA3CAE"},
        {"E0FEE0FEF1FEF1FE", false, "0123456789ABCDEF", "C39E072D9FAC631D"},
        {"0000000000000000", false, "FFFFFFFFFFFFFFFF", "014933E0CDAFF6E4"},
        {"FFFFFFFFFFFFFFFF", false, "0000000000000000", "F21E9A77B71C49BC"},
        {"0123456789ABCDEF", false, "0000000000000000", "245946885754369A"},
        {"FEDCBA9876543210", false, "FFFFFFFFFFFFFFFF", "6B5C5A9C5D9E0A5A"},
        {"abcdefghijklmnopqrstuvwxyz", true, "424C4F5746495348", "324ED0FEF413A203"},
        {"Who is John Galt?", true, "FEDCBA9876543210", "CC91732B8022F684"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const StandardBlowfish bf(c.textKey ? std::string(c.key) : Unhex(c.key));
        std::string block = Unhex(c.plain);
        bf.EncryptBlock(Bytes(block));
        EXPECT_EQ(Hex(block), c.cipher);
        bf.DecryptBlock(Bytes(block));
        EXPECT_EQ(Hex(block), c.plain);
    }
}

// Known answers of the protocol cipher, recorded from this implementation and
// confirmed with a second, separately written one.
TEST(BlowfishVariant, KnownAnswers) {
    struct Case {
        std::string key;
        const char* plain;
        const char* encrypted;
        const char* decrypted;
    };
    std::string bytes1to153;
    for (int i = 1; i <= 153; ++i) bytes1to153.push_back(static_cast<char>(i));
    const Case cases[] = {
        {"", "0000000000000000", "8C46AE99C4317C6B", "FD8C5660CFA1FBA2"},
        {"", "0123456789ABCDEF", "D7586F7990A783BB", "A61FC1BF57A465CC"},
        {"", "FFFFFFFFFFFFFFFF", "94487A2A313D7B56", "00BDEFD3FCABFD97"},
        {"qvKorvex", "0000000000000000", "96E84C07298629CF", "105FF48AC8B2F0CA"},
        {"qvKorvex", "0123456789ABCDEF", "2AF7DEA3679E19E9", "BDBDD71DB23FA9DB"},
        {"qvKorvex", "FFFFFFFFFFFFFFFF", "E701F76F21DE18DE", "0E2F35053B4D9EDC"},
        {"The quick brown fox jumps over the lazy dog", "0000000000000000", "870B561EB0A47D67", "807A2ED2D62DC81B"},
        {"The quick brown fox jumps over the lazy dog", "0123456789ABCDEF", "69E85F0582C1B787", "4A23EB0C7A50FAC9"},
        {"The quick brown fox jumps over the lazy dog", "FFFFFFFFFFFFFFFF", "70B248411496194A", "DE7605088AF00BAE"},
        {"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKL", "0000000000000000", "F49C0C7B0E5470C4", "45DF518A10F7F217"},
        {"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKL", "0123456789ABCDEF", "BD3F88F91BC204A7", "644D2C9800783E6F"},
        {"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKL", "FFFFFFFFFFFFFFFF", "AEE1C4DB6EA69D0A", "FC2FCC1820A65C00"},
        {"72 bytes exactly: the key block is not extended, it is the key itself!!!", "0000000000000000", "56C40E2D63D314DF", "38E861E82EC2B3F2"},
        {"72 bytes exactly: the key block is not extended, it is the key itself!!!", "0123456789ABCDEF", "17D6899F9ACBD9DD", "9D88B1031B40F067"},
        {"72 bytes exactly: the key block is not extended, it is the key itself!!!", "FFFFFFFFFFFFFFFF", "28C73B6435149C3C", "E5BCBA1A95F822EF"},
        {bytes1to153, "0000000000000000", "2D60C0D35CBE95C3", "4C58D6E676108AFB"},
        {bytes1to153, "0123456789ABCDEF", "454FBE74F4A9745C", "0F7B22D2DE560133"},
        {bytes1to153, "FFFFFFFFFFFFFFFF", "0E44BBA01FB6DA87", "EAF7EECB40AA4708"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("key of " + std::to_string(c.key.size()) + " bytes, block " + c.plain);
        const BlowfishVariant bf(c.key);
        std::string enc = Unhex(c.plain), dec = Unhex(c.plain);
        bf.EncryptBlock(Bytes(enc));
        bf.DecryptBlock(Bytes(dec));
        EXPECT_EQ(Hex(enc), c.encrypted);
        EXPECT_EQ(Hex(dec), c.decrypted);
    }
}

// The client undoes the daemon's DecryptBlock with EncryptBlock and the other
// way round, so both compositions must be the identity.
TEST(BlowfishVariant, EachDirectionUndoesTheOther) {
    const std::string keys[] = {"", "k", std::string(48, 'x'), std::string(153, '\xFE'), std::string(143, '\x01')};
    for (const auto& key : keys) {
        const BlowfishVariant bf(key);
        for (std::uint32_t seed = 0; seed < 64; ++seed) {
            std::string block(8, '\0');
            for (int i = 0; i < 8; ++i) block[i] = static_cast<char>(seed * 37 + i * 101);
            std::string a = block, b = block;
            bf.EncryptBlock(Bytes(a));
            EXPECT_NE(a, block);
            bf.DecryptBlock(Bytes(a));
            EXPECT_EQ(a, block);
            bf.DecryptBlock(Bytes(b));
            bf.EncryptBlock(Bytes(b));
            EXPECT_EQ(b, block);
        }
    }
}

TEST(BlowfishVariant, BlockHalvesAreLittleEndianWords) {
    const BlowfishVariant bf("byte order");
    std::string block = Unhex("0102030405060708");
    std::uint32_t l = 0x04030201u, r = 0x08070605u;
    bf.EncryptWords(l, r);
    bf.EncryptBlock(Bytes(block));
    std::string expected;
    for (std::uint32_t w : {l, r})
        for (int i = 0; i < 4; ++i) expected.push_back(static_cast<char>(w >> (8 * i)));
    EXPECT_EQ(Hex(block), Hex(expected));
}

// Key texts that fold to the same key block are the same key.
TEST(BlowfishVariant, KeysWithTheSameKeyBlockAgree) {
    struct Pair {
        std::string a, b;
    };
    std::string ab36;
    for (int i = 0; i < 36; ++i) ab36 += "ab";
    const Pair pairs[] = {{"", std::string(72, '\0')}, {"ab", ab36}, {"A", std::string(72, 'A')}};
    for (const auto& p : pairs) {
        ASSERT_EQ(ExpandKey(p.a), ExpandKey(p.b));
        std::string x = Unhex("0011223344556677"), y = x;
        BlowfishVariant(p.a).EncryptBlock(Bytes(x));
        BlowfishVariant(p.b).EncryptBlock(Bytes(y));
        EXPECT_EQ(x, y);
    }
    std::string x = Unhex("0011223344556677"), y = x;
    BlowfishVariant("ab").EncryptBlock(Bytes(x));
    BlowfishVariant("ba").EncryptBlock(Bytes(y));
    EXPECT_NE(x, y);
}

TEST(ExpandKey, FoldsTheTextIntoSeventyTwoBytes) {
    EXPECT_EQ(ExpandKey(""), KeyBlock{});

    std::string t72;
    for (int i = 0; i < 72; ++i) t72.push_back(static_cast<char>('!' + i));
    const KeyBlock k72 = ExpandKey(t72);
    EXPECT_EQ(std::string(k72.begin(), k72.end()), t72) << "a 72-byte text is the key block itself";

    const std::string t48 = t72.substr(0, 48);
    const KeyBlock k48 = ExpandKey(t48);
    EXPECT_EQ(std::string(k48.begin(), k48.end()), t48 + t48.substr(0, 24)) << "48 bytes grow by their first 24";

    // A second pass over the 18 words rotates each by the next text word.
    std::string t144 = t72;
    for (int i = 0; i < 72; ++i) t144.push_back(static_cast<char>(i * 7 + 3));
    const KeyBlock k144 = ExpandKey(t144);
    auto le = [](const char* p) {
        return static_cast<std::uint32_t>(static_cast<std::uint8_t>(p[0])) |
               static_cast<std::uint32_t>(static_cast<std::uint8_t>(p[1])) << 8 |
               static_cast<std::uint32_t>(static_cast<std::uint8_t>(p[2])) << 16 |
               static_cast<std::uint32_t>(static_cast<std::uint8_t>(p[3])) << 24;
    };
    for (int w = 0; w < 18; ++w) {
        const std::uint32_t first = le(t144.data() + 4 * w), second = le(t144.data() + 72 + 4 * w);
        EXPECT_EQ(le(reinterpret_cast<const char*>(k144.data()) + 4 * w), std::rotl(first, second % 32) ^ second)
            << "word " << w;
    }
}

TEST(RotateLeft32, CountIsTakenModulo32) {
    struct Case {
        std::uint32_t value, count, expected;
    };
    const Case cases[] = {
        {0x80000001u, 1, 0x00000003u}, {0x12345678u, 0, 0x12345678u},  {0x12345678u, 32, 0x12345678u},
        {0x12345678u, 36, 0x23456781u}, {0x12345678u, 0xFFFFFFFFu, 0x091A2B3Cu}, {0x00000001u, 31, 0x80000000u},
    };
    for (const auto& c : cases) EXPECT_EQ(RotateLeft32(c.value, c.count), c.expected) << c.count;
}

// ---- Block stream ------------------------------------------------------------------

class BlockWriterTest : public ::testing::Test {
protected:
    BlowfishVariant cipher{"block writer key"};
};

TEST_F(BlockWriterTest, PadsThePartialBlockWithZerosOnFlush) {
    struct Case {
        std::size_t in, out;
    };
    for (const Case c : {Case{256, 256}, Case{13, 16}, Case{8, 8}, Case{1, 8}, Case{0, 0}}) {
        std::string plain(c.in, '\0');
        for (std::size_t i = 0; i < c.in; ++i) plain[i] = static_cast<char>(0x80 + i);
        const std::string sealed = TransformPadded(cipher, BlockTransform::Decrypt, plain);
        ASSERT_EQ(sealed.size(), c.out) << c.in;
        const std::string opened = TransformPadded(cipher, BlockTransform::Encrypt, sealed);
        EXPECT_EQ(opened, plain + std::string(c.out - c.in, '\0')) << c.in;
    }
}

TEST_F(BlockWriterTest, NothingLeavesBeforeABlockIsComplete) {
    BlockCipherWriter w(cipher, BlockTransform::Encrypt);
    w.Write("1234567");
    EXPECT_TRUE(w.Output().empty());
    EXPECT_EQ(w.Position(), 7u);
    w.Write("8");
    EXPECT_EQ(w.Output().size(), 8u);
    EXPECT_EQ(w.Pending(), 0u);
    w.Flush();
    EXPECT_EQ(w.Output().size(), 8u) << "a flush with nothing waiting writes nothing";
}

TEST_F(BlockWriterTest, WritingInPiecesEqualsOneWriteAndBlocksAreIndependent) {
    const std::string text = "sixteen bytes!!!sixteen bytes!!!and a tail";
    BlockCipherWriter w(cipher, BlockTransform::Decrypt);
    for (std::size_t i = 0; i < text.size(); i += 5) w.Write(text.substr(i, 5));
    w.Flush();
    const std::string pieces = w.TakeOutput();
    EXPECT_EQ(pieces, TransformPadded(cipher, BlockTransform::Decrypt, text));
    EXPECT_EQ(pieces.substr(0, 16), pieces.substr(16, 16)) << "equal blocks give equal ciphertext";

    w.Write("again");  // a writer serves any number of write-and-flush rounds
    w.Flush();
    EXPECT_EQ(w.TakeOutput(), TransformPadded(cipher, BlockTransform::Decrypt, "again"));
}

TEST_F(BlockWriterTest, SeekToStartDropsTheWaitingPartialBlock) {
    BlockCipherWriter w(cipher, BlockTransform::Encrypt);
    w.Write("0123456789");
    w.SeekToStart();
    EXPECT_EQ(w.Position(), 0u);
    w.Flush();
    EXPECT_TRUE(w.Output().empty());
}
