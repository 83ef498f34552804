// The eFuse key file: exact key matching, the checked eFuse image and the scrambled values.
#include "engine/key_file.h"

#include "engine/security_boot.h"
#include "tests/engine/efuse_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <map>

using namespace security;

namespace {

using Bytes = std::map<int, uint8_t>;  // image byte -> value; the others are 0

// Builds the full 32-byte image a case expects, so that comparing it with the parser's output also
// proves the bytes the case doesn't list are 0. The indexes aren't range-checked and must stay
// within 0 to 31.
std::array<uint8_t, 32> Expected(const Bytes& bytes)
{
    std::array<uint8_t, 32> image{};
    for (const auto& [i, v] : bytes)
        image[i] = v;
    return image;
}

}  // namespace

TEST(KeyFileTest, KeysMatchExactlyAndValuesAreTrimmed)
{
    CKeyFile file;
    // The text mixes the three line ends "\n", "\r\n" and a lone "\r", and puts blanks or tabs
    // before keys and around values. disWriteUID stands ahead of UID on purpose: a search for the
    // text "UID=" would stop there and return "1" instead of "0123".
    file.SetText("[efuse_cfg]\n disWriteUID=1\nUID = 0123 \n[other]\nMAC=1\r\n[efuse_cfg]\rraw=\t12\t\n");
    EXPECT_EQ(file.Value("efuse_cfg", "UID"), "0123");
    EXPECT_EQ(file.Value("efuse_cfg", "disWriteUID"), "1");
    EXPECT_EQ(file.Value("efuse_cfg", "raw"), "12");  // the section may appear twice; "\r" ends lines
    EXPECT_EQ(file.Value("efuse_cfg", "MAC"), std::nullopt);  // in another section
    // "ID" is the tail of both UID and disWriteUID, so a match on the end of a key name would
    // wrongly find a value here.
    EXPECT_EQ(file.Value("efuse_cfg", "ID"), std::nullopt);
}

// A UTF-8 byte-order mark (editors write one) is skipped: the first section is read, by the
// program's readers and by the key-file maker alike (whose AES key there is scrambled, not left
// plain).
TEST(KeyFileTest, AByteOrderMarkIsSkipped)
{
    const std::string mark = "\xEF\xBB\xBF";
    CKeyFile file;
    file.SetText(mark + "[efuse_cfg]\r\nMAC=112233445566\r\n");
    EXPECT_EQ(file.Value("efuse_cfg", "MAC"), "112233445566");
    EXPECT_TRUE(HoldsEfuseValues(file));
    file.SetText("[efuse_cfg]\r\n" + mark + "MAC=112233445566\r\n");  // only at the start
    EXPECT_EQ(file.Value("efuse_cfg", "MAC"), std::nullopt);

    const std::string aes = "00112233445566778899aabbccddeeff0123456789abcdef0011223344556677";
    std::string reason;
    const auto made = ScrambleKeyFileText(mark + "[aes_key]\r\naes_key=" + aes + "\r\n", &reason);
    ASSERT_TRUE(made) << reason;
    EXPECT_EQ(made->find(aes), std::string::npos) << "scrambled";
    // rfind with position 0 can only match at the very start, so this is a "starts with" test. It
    // also shows that the mark isn't carried over into the made text.
    EXPECT_EQ(made->rfind("[aes_key]\r\naes_key=AES:", 0), 0u);
}

// The eFuse image as one table: the cases of the layout, then every malformed value, each of
// which refuses the image (all zero) with a reason naming the key.
TEST(KeyFileTest, ParseEfuseCfgTable)
{
    struct Case {
        const char* name;
        std::string body;  // the lines of [efuse_cfg]
        bool accepted;
        Bytes bytes;
        // The key the reason must name; null for the accepted rows, whose reason isn't checked.
        const char* reasonKey;
    };
    // The rows fix the layout. coefN takes four bytes from 4 * (N - 1), lowest first, so coef2=16
    // puts 16 in byte 4. UID fills bytes 16 to 23 and MAC bytes 24 to 29, both with the last hex
    // pair first: the UID ending in EF gives 0xEF in byte 16. raw is byte 30. The flags share byte
    // 31, where disJtag is 0x80 and disWriteEfuse 0x01, together 0x81.
    const Case cases[] = {
        {"no section", "", true, {}, nullptr},
        {"UID byte order", "UID=0123456789ABCDEF", true,
         {{16, 0xEF}, {17, 0xCD}, {18, 0xAB}, {19, 0x89}, {20, 0x67}, {21, 0x45}, {22, 0x23}, {23, 0x01}}, nullptr},
        {"MAC byte order", "MAC=112233445566", true,
         {{24, 0x66}, {25, 0x55}, {26, 0x44}, {27, 0x33}, {28, 0x22}, {29, 0x11}}, nullptr},
        {"coefficients little-endian", "coef1=0x11223344\ncoef2=16\ncoef4=4294967295", true,
         {{0, 0x44}, {1, 0x33}, {2, 0x22}, {3, 0x11}, {4, 16}, {12, 0xFF}, {13, 0xFF}, {14, 0xFF}, {15, 0xFF}}, nullptr},
        // Leading zeros count for nothing, however many.
        {"coefficients with leading zeros", "coef1=000000000000\ncoef2=00000000004294967295\ncoef3=0x000000000012",
         true, {{4, 0xFF}, {5, 0xFF}, {6, 0xFF}, {7, 0xFF}, {8, 0x12}}, nullptr},
        {"raw", "raw=a5", true, {{30, 0xA5}}, nullptr},
        {"two flags", "disJtag=1\ndisWriteEfuse=1\ndisSpiFlash=0", true, {{31, 0x81}}, nullptr},
        {"every flag", "disJtag=1\ndisSpiFlash=1\nenEncryptWord=1\ndisReadEncryptWord=1\ndisWriteEncryptWord=1\n"
                       "disWriteUID=1\ndisWriteMAC=1\ndisWriteEfuse=1", true, {{31, 0xFF}}, nullptr},
        {"disWriteUID is not UID", "disWriteUID=1", true, {{31, 0x04}}, nullptr},
        {"blanks around =", "  UID =  0000000000000012  \nMAC\t=\t000000000034", true, {{16, 0x12}, {24, 0x34}},
         nullptr},
        {"short UID", "UID=12", false, {}, "UID"},
        {"long UID", "UID=0123456789ABCDEF0", false, {}, "UID"},
        {"UID bad hex", "UID=0123456789ABCDEG", false, {}, "UID"},
        {"UID with 0x", "UID=0x0123456789ABCD", false, {}, "UID"},
        {"MAC with colons", "MAC=11:22:33:44:55:66", false, {}, "MAC"},
        {"short MAC", "MAC=1122334455", false, {}, "MAC"},
        {"empty MAC", "MAC=", false, {}, "MAC"},
        {"coefficient beyond 32 bits", "coef1=4294967296", false, {}, "coef1"},
        {"coefficient hex beyond 32 bits", "coef3=0x123456789", false, {}, "coef3"},
        {"coefficient beyond 32 bits after zeros", "coef1=0004294967296", false, {}, "coef1"},
        {"coefficient hex beyond 32 bits after zeros", "coef3=0x00123456789", false, {}, "coef3"},
        {"coefficient hex without digits", "coef3=0x", false, {}, "coef3"},
        {"coefficient hex twice", "coef3=0x0x12", false, {}, "coef3"},
        {"coefficient trailing text", "coef2=12abc", false, {}, "coef2"},
        {"coefficient negative", "coef4=-1", false, {}, "coef4"},
        {"raw one digit", "raw=5", false, {}, "raw"},
        {"flag 2", "disJtag=2", false, {}, "disJtag"},
        {"flag with comment", "disWriteMAC=1 ;on", false, {}, "disWriteMAC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CKeyFile file;
        // The UID under [public_key] is a decoy: a parser that ignored sections would put 0xFF in
        // bytes 16 to 23 of every image.
        file.SetText("[public_key]\nUID=FFFFFFFFFFFFFFFF\n[efuse_cfg]\n" + c.body + "\n");
        std::array<uint8_t, 32> image;
        // Filled with a value no row expects, so the parser must itself write every byte: the
        // zeros of an accepted image as well as the cleared image of a refused one.
        image.fill(0xEE);
        std::string reason;
        EXPECT_EQ(ParseEfuseCfg(file, image.data(), &reason), c.accepted ? 1 : 0);
        // Refused rows list no bytes, so for them this compares with 32 zeros.
        EXPECT_EQ(image, Expected(c.bytes));
        if (c.reasonKey) {
            // The quotes are part of the searched text, so a reason naming "disWriteUID" can't
            // pass for one naming "UID".
            EXPECT_THAT(reason, ::testing::HasSubstr(std::string("\"") + c.reasonKey + "\""));
        }
    }
}

// Every refusal of the eFuse step reaches the target as nothing: no register write at all.
TEST(KeyFileTest, ARefusedKeyFileWritesNothingToTheTarget)
{
    const char* bodies[] = {"UID=12", "MAC=11:22:33:44:55:66", "coef1=0x1G", "disJtag=yes", "raw=123"};
    for (const char* body : bodies) {
        SCOPED_TRACE(body);
        // A new rig for each body, so the counts below belong to this refusal alone.
        EfuseRig rig(13, kEfuseCtrl5120N);
        rig.SetFlags(PF_MAIN_BIN | PF_EFUSE);
        // A valid flag comes before the bad line, so a step that programmed values while still
        // reading the file would show up as a write.
        rig.UseKeyFile(std::string("[efuse_cfg]\r\ndisWriteMAC=1\r\n") + body + "\r\n");
        EXPECT_EQ(ProgramEfuseAndSecureBoot(&rig.View(), kEfuseCtrl5120N), OP_EFUSE_FAILED);
        EXPECT_EQ(rig.Writes(), 0);
        // Not even a register read is logged, so the file is judged before the target's registers
        // are touched.
        EXPECT_EQ(rig.Target().CountLog(SimCmd::ReadReg), 0);
        EXPECT_EQ(rig.Report().Refusals().size(), 1u);
    }
}

TEST(KeyFileTest, TheEfuseImageFromAFileIsProgrammed)
{
    EfuseRig rig(13, kEfuseCtrl5120N);
    rig.SetFlags(PF_MAIN_BIN | PF_EFUSE);
    rig.UseKeyFile("[efuse_cfg]\nUID=0123456789ABCDEF\nMAC=112233445566\ndisJtag=1\n");
    ASSERT_EQ(ProgramEfuseAndSecureBoot(&rig.View(), kEfuseCtrl5120N), 1);
    const auto cells = rig.efuse->Cells();
    EXPECT_EQ(cells[16], 0xEF);
    EXPECT_EQ(cells[23], 0x01);
    EXPECT_EQ(cells[29], 0x11);
    EXPECT_EQ(cells[31], 0x80);
    // One programming operation per non-zero byte: 8 for the UID, 6 for the MAC and 1 for the
    // flags. The 17 zero bytes of the image are not programmed.
    EXPECT_EQ(rig.efuse->ProgramCount(), 8 + 6 + 1);
    EXPECT_EQ(rig.Word(0x800008), 0u);
    EXPECT_EQ(rig.View().m_nStage, static_cast<uint32_t>(STAGE_EFUSE));
}

TEST(KeyFileTest, AMissingOrEmptyPathFailsWithTheMessage)
{
    EfuseRig rig(13, kEfuseCtrl5120N);
    rig.SetFlags(PF_MAIN_BIN | PF_EFUSE);
    // No key file has been set on the rig yet, which is the empty-path case; the next call names a
    // file that was not created.
    EXPECT_EQ(ProgramEfuseAndSecureBoot(&rig.View(), kEfuseCtrl5120N), OP_EFUSE_FAILED);
    rig.UseKeyPath(rig.dir.File("none.txt"));
    EXPECT_EQ(ProgramEfuseAndSecureBoot(&rig.View(), kEfuseCtrl5120N), OP_EFUSE_FAILED);
    const auto boxes = rig.Report().Refusals();
    // Both calls report to the same rig, so the refusals are kept in call order: the empty path
    // first, then the missing file.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "Efuse_Key Filepath is empty");
    EXPECT_EQ(boxes[1].text, "Current Efuse_Key FilePath isn`t exist : " + rig.dir.File("none.txt"));
    EXPECT_EQ(boxes[1].caption, "Warning");
    EXPECT_EQ(rig.Writes(), 0);
}

TEST(KeyFileTest, ThePartsReadersUseTheExactMatch)
{
    TempDir dir;
    const std::string path = dir.File("k.txt");
    // boot_key10 stands before boot_key1, so a prefix match would return the wrong word for key 1.
    // The aes_key value has four characters ahead of its scrambled text, which the reader drops
    // whatever they are; the OTA_key value has none.
    WriteText(path, "[public_key]\nboot_key10=0000000A\nboot_key1 = 00000001\n[aes_key]\naes_key=XXXX" +
                        Scrambled("0123456789abcdefXYZ") + "\n[OTA_key]\nOTA_key=" + Scrambled("abcdefgh") + "\n");
    std::vector<std::string> words;
    // The result counts the keys found, here 2, while the array has 24 entries regardless. An
    // entry's index is the number in its key name, and a key not in the file reads as "FFFFFFFF".
    EXPECT_EQ(ReadKeyFileWordArray(path, "public_key", "boot_key", words), 2);
    ASSERT_EQ(words.size(), 24u);
    EXPECT_EQ(words[1], "00000001");
    EXPECT_EQ(words[10], "0000000A");
    EXPECT_EQ(words[0], "FFFFFFFF");
    std::vector<std::string> pieces;
    EXPECT_EQ(ReadKeyFileChunks(path, "aes_key", "aes_key", 8, pieces), 1);
    // The 19 plain characters split as 8 + 8 + 3: the last piece is kept short, not padded or
    // dropped.
    EXPECT_THAT(pieces, ::testing::ElementsAre("01234567", "89abcdef", "XYZ"));
    pieces.clear();
    EXPECT_EQ(ReadKeyFileChunks(path, "OTA_key", "OTA_key", 4, pieces), 1);
    EXPECT_THAT(pieces, ::testing::ElementsAre("abcd", "efgh"));
    std::string value;
    // A readable file without the key gives 0 and the value "0"; a file that isn't there gives -1,
    // so callers can tell the two apart.
    EXPECT_EQ(ReadKeyFileValue(path, "chip_model", "chipmodel", value), 0);
    EXPECT_EQ(value, "0");
    EXPECT_EQ(ReadKeyFileValue(dir.File("none"), "chip_model", "chipmodel", value), -1);
}

// The scrambling is pinned: a key file made today reads the same tomorrow.
TEST(KeyFileTest, ScramblingKnownAnswers)
{
    // The length is given because the first byte is NUL, which would otherwise end the string at
    // once. Plain hex comes out in lower case, scrambled hex in upper case.
    EXPECT_EQ(BytesToHexString(std::string("\x00\x0f\x9c\xff", 4)), "000f9cff");
    EXPECT_EQ(ScrambleToHexString(std::string(4, '\0'), kKeyFileScrambleKey), "FA4D995A");
    EXPECT_EQ(ScrambleToHexString("0123456789abcdef", kKeyFileScrambleKey), "CA7CAB69C047094B2159C1546D141BCF");
    const std::string all = [] {
        std::string s;
        for (int i = 0; i < 256; ++i)
            s += static_cast<char>(i);
        return s;
    }();
    // The round trip covers all 256 byte values, NUL included, and uses another key, so it doesn't
    // depend on kKeyFileScrambleKey.
    EXPECT_EQ(DescrambleHexString(ScrambleToHexString(all, 7), 7), all);
    EXPECT_EQ(DescrambleHexString("fa4d995a", kKeyFileScrambleKey), std::string(4, '\0'));  // either case
    // An odd number of digits, and on the next line a character that isn't hex, give no value at
    // all, not the part that could be decoded.
    EXPECT_EQ(DescrambleHexString("FA4", kKeyFileScrambleKey), std::nullopt);
    EXPECT_EQ(DescrambleHexString("FA4G", kKeyFileScrambleKey), std::nullopt);
}

// The key-file maker: plain values in, the stored form out, read back by the program's readers as
// the plain values; other lines kept as they were.
TEST(KeyFileTest, MakingAKeyFileFromPlainValues)
{
    const std::string aes = "00112233445566778899aabbccddeeff0123456789abcdef0011223344556677";
    const std::string plain = "; made for line 3\r\n[efuse_cfg]\r\nMAC=112233445566\r\n[aes_key]\r\naes_key = " + aes +
                              "\r\n[OTA_key]\r\nOTA_key=0102030405060708\r\n[OTA_IV]\r\nOTA_IV=A1A2A3A4\r\n";
    std::string reason;
    const auto made = ScrambleKeyFileText(plain, &reason);
    ASSERT_TRUE(made) << reason;
    // The rewritten line loses the blanks around "=" and gains the "AES:" prefix, while the
    // comment, the MAC line and the "\r\n" ends before it stay as they were.
    EXPECT_EQ(made->rfind("; made for line 3\r\n[efuse_cfg]\r\nMAC=112233445566\r\n[aes_key]\r\naes_key=AES:", 0), 0u);
    EXPECT_EQ(made->find(aes), std::string::npos);
    TempDir dir;
    WriteText(dir.File("k.txt"), *made);
    std::vector<std::string> pieces;
    ASSERT_EQ(ReadKeyFileChunks(dir.File("k.txt"), "aes_key", "aes_key", 8, pieces), 1);
    // The AES key is stored as its text, so 64 hex digits make 8 pieces of 8 characters. The OTA
    // values are first turned into bytes: the 16 digits of OTA_key become 8 bytes, hence two
    // pieces of 4.
    EXPECT_EQ(pieces.size(), 8u);
    EXPECT_EQ(pieces[0], aes.substr(0, 8));
    pieces.clear();
    ASSERT_EQ(ReadKeyFileChunks(dir.File("k.txt"), "OTA_key", "OTA_key", 4, pieces), 1);
    EXPECT_THAT(pieces, ::testing::ElementsAre(std::string("\x01\x02\x03\x04", 4), std::string("\x05\x06\x07\x08", 4)));
    pieces.clear();
    ASSERT_EQ(ReadKeyFileChunks(dir.File("k.txt"), "OTA_IV", "OTA_IV", 4, pieces), 1);
    EXPECT_THAT(pieces, ::testing::ElementsAre("\xA1\xA2\xA3\xA4"));

    // One bad value for each scrambled key: an AES key of 4 digits, an OTA key of only 3 bytes,
    // and an IV of the right length whose first two characters aren't hex.
    for (const char* bad : {"[aes_key]\naes_key=0011\n", "[OTA_key]\nOTA_key=010203\n", "[OTA_IV]\nOTA_IV=zz112233\n"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ScrambleKeyFileText(bad, &reason));
        EXPECT_FALSE(reason.empty());
    }
}
