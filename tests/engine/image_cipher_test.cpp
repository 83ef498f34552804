// The image cipher, the crc bin layout and the encrypted eFuse image files.
#include "engine/image_cipher.h"

#include "engine/security_constants.h"
#include "platform/ui/dialog_script.h"
#include "support/little_endian.h"
#include "tests/common/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/mman.h>
#include <vector>

using namespace security;

namespace {

encrypt Cipher(uint32_t key0, uint32_t key1, uint32_t key2, uint32_t mode)
{
    encrypt c;
    c.key0 = key0;
    c.key1 = key1;
    c.key2 = key2;
    c.mode = mode;
    return c;
}

// An image of n bytes with the chip tag at offset 256 (plain layout) when it is long enough.
std::vector<uint8_t> PlainImage(uint32_t n)
{
    std::vector<uint8_t> image(n);
    for (uint32_t i = 0; i < n; ++i)
        image[i] = static_cast<uint8_t>(i * 7 + 3);
    if (n >= kChipTagOffset + kChipTagLength)
        std::copy_n("VQ2280", kChipTagLength, image.begin() + kChipTagOffset);
    return image;
}

std::vector<uint8_t> CrcBinOf(const std::vector<uint8_t>& plain)
{
    std::vector<uint8_t> out((plain.size() + 31) / 32 * 34, 0xFF);
    EXPECT_EQ(encrypt::MakeCrcBin(out.data(), plain.data(), 0, static_cast<uint32_t>(plain.size()),
                                  static_cast<uint32_t>(out.size())),
              1);
    return out;
}

std::vector<uint8_t> ReadBytes(const std::string& path)
{
    const std::string text = ReadText(path);
    return {text.begin(), text.end()};
}

}  // namespace

TEST(ImageCipherTest, Crc16KnownAnswers)
{
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(Crc16Cms(check, 9), 0xAEE7);
    const std::vector<uint8_t> ff(32, 0xFF);
    EXPECT_EQ(Crc16Cms(ff.data(), 32), 0x000C);
    // The check bytes of a block start from the defined value, whatever the slot held before.
    std::vector<uint8_t> block(34, 0xFF);
    block[32] = 0x12;
    block[33] = 0x34;
    encrypt::AddCrc16(block.data(), 1);
    EXPECT_EQ(block[32], 0x00);
    EXPECT_EQ(block[33], 0x0C);
    std::vector<uint8_t> counting(34, 0);
    for (int i = 0; i < 32; ++i)
        counting[i] = static_cast<uint8_t>(i);
    encrypt::AddCrc16(counting.data(), 1);
    EXPECT_EQ(counting[32], 0x25);
    EXPECT_EQ(counting[33], 0x9D);
}

// The frozen answers of the chosen constants: a change to any of them changes this table (and
// makes every enciphered image made before unreadable).
TEST(ImageCipherTest, FrozenKnownAnswers)
{
    EXPECT_EQ(encrypt::SubKeyA(0x12345678, false), 0xF2A7D4D0u);
    EXPECT_EQ(encrypt::SubKeyB(0x1ABCD, false), 0x4CD9u);
    EXPECT_EQ(encrypt::SubKeyC(0xBEEF, false), 0x74DCu);
    EXPECT_EQ(encrypt::SubKeyA(0x12345678, true), 0u);
    EXPECT_EQ(encrypt::SubKeyB(0x1ABCD, true), 0u);
    EXPECT_EQ(encrypt::SubKeyC(0xBEEF, true), 0u);
    struct Case {
        uint32_t key0, key1, key2, mode, address, data, expected;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0, 0, 0x0u},
        {0xDEADBEEF, 0x01234567, 0x89ABCDEF, 0x00000000, 0x00000100, 0x11223344, 0xEE566B56u},
        {0xDEADBEEF, 0x01234567, 0x89ABCDEF, 0x00000010, 0x00000100, 0x11223344, 0xEE564B56u},  // B bit
        {0xDEADBEEF, 0x01234567, 0x89ABCDEF, 0x00000060, 0x00012344, 0x11223344, 0xC47E10E5u},  // fold 3
        {0xDEADBEEF, 0x01234567, 0x89ABCDEF, 0x00000300, 0x00012344, 0x11223344, 0x76CCE474u},  // shift 3
        {0xDEADBEEF, 0x01234567, 0x89ABCDEF, 0x00000C00, 0x00012344, 0x11223344, 0x7DFF28E5u},  // rotate 24
        {0xDEADBEEF, 0x01234567, 0x89ABCDEF, 0x0000000F, 0x00012344, 0x11223344, 0x11223344u},  // all off
        {0xDEADBEEF, 0x01234567, 0x89ABCDEF, 0x00000007, 0x00012344, 0x11223344, 0x11223344u ^ 0x89ABCDEFu},
        {0xDEADBEEF, 0x01234567, 0x89ABCDEF, 0xFF000000, 0xFFFFFFFC, 0xFFFFFFFF, 0xED5CBC8Fu},  // erased top byte: on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.mode << " @" << c.address);
        EXPECT_EQ(Cipher(c.key0, c.key1, c.key2, c.mode).EncryptWord(c.address, c.data), c.expected);
    }
}

TEST(ImageCipherTest, EncipherTwiceGivesTheInput)
{
    const std::vector<uint8_t> plain = PlainImage(4096);
    for (const uint32_t mode : {0x00000000u, 0xFF000000u, 0x00000D35u, 0x0000066Au, 0x12345678u}) {
        SCOPED_TRACE(mode);
        const encrypt c = Cipher(0xDEADBEEF, 0x01234567, 0x89ABCDEF, mode);
        std::vector<uint8_t> once(plain.size()), twice(plain.size());
        c.EncryptBuffer(plain.data(), once.data(), 4096 / 32);
        c.EncryptBuffer(once.data(), twice.data(), 4096 / 32);
        EXPECT_NE(once, plain);
        EXPECT_EQ(twice, plain);
    }
}

// The two reserved top bytes turn the cipher off; an erased (0xFF) or absent (0x00) mode word
// never does.
TEST(ImageCipherTest, OnlyTheReservedTopBytesTurnTheCipherOff)
{
    const uint32_t addresses[] = {0, 4, 0x100, 0x12344, 0xFFFFFFFC};
    for (const uint32_t top : {0x5Au, 0xA5u, 0x00u, 0xFFu, 0x5Bu}) {
        SCOPED_TRACE(top);
        const encrypt c = Cipher(0xDEADBEEF, 0x01234567, 0x89ABCDEF, top << 24);
        bool identity = true;
        for (const uint32_t a : addresses)
            identity = identity && c.EncryptWord(a, 0x11223344) == 0x11223344;
        EXPECT_EQ(identity, top == kModeOffValues[0] || top == kModeOffValues[1]);
    }
}

// An erased mode word (0xFFFFFFFF) sets every switch bit: the cipher would leave the image as
// it is without the off value. Such a key is refused; the off values are the only way off.
TEST(ImageCipherTest, AModeWordThatSwitchesEverythingOffIsRefused)
{
    EXPECT_TRUE(Cipher(1, 2, 3, 0xFFFFFFFF).SilentlyOff());
    EXPECT_TRUE(Cipher(1, 2, 3, 0x0000000F).SilentlyOff());
    EXPECT_FALSE(Cipher(1, 2, 3, 0x5A00000F).SilentlyOff());  // the off value: meant
    EXPECT_FALSE(Cipher(1, 2, 3, 0x00000007).SilentlyOff());  // key2 still on
    TempDir dir;
    CUiDialogScript dialogs;
    const std::vector<uint8_t> image = PlainImage(1000);
    EXPECT_EQ(WriteEfuseEncryptFiles(dir.File("a.bin"), image.data(), 1000, Cipher(1, 2, 3, 0xFFFFFFFF), "VQ2280"), 0);
    EXPECT_EQ(dir.Count(), 0u);
    EXPECT_EQ(dialogs.BoxTexts().size(), 1u);
}

TEST(ImageCipherTest, XorPermutedKeyAndTheCrcLayout)
{
    EXPECT_EQ(encrypt::XorPermutedKey(0, 0x30, 0xCAFEF00D), 0xCAFEF00Du);
    EXPECT_EQ(encrypt::XorPermutedKey(0x44332211, 0x00, 0), 0x44332211u);  // order 0 1 2 3
    EXPECT_EQ(encrypt::XorPermutedKey(0x44332211, 0x30, 0), 0x11223344u);  // order 3 2 1 0
    // Image address A lies at (A / 32) * 34 + A % 32; key 0 copies the words unchanged.
    const std::vector<uint8_t> plain = PlainImage(100);
    const std::vector<uint8_t> crcBin = CrcBinOf(plain);
    ASSERT_EQ(crcBin.size(), 4u * 34);
    for (uint32_t a = 0; a < 100; ++a)
        EXPECT_EQ(crcBin[a / 32 * 34 + a % 32], plain[a]) << a;
    EXPECT_EQ(crcBin[3 * 34 + 4], 0xFF);  // the last block padded
    std::vector<uint8_t> small(10 * 34);
    CUiDialogScript dialogs;
    EXPECT_EQ(encrypt::MakeCrcBin(small.data(), plain.data(), 0, 400, 10 * 34), 0);
    EXPECT_THAT(dialogs.BoxTexts(), ::testing::ElementsAre("crc bin file is too large!! "));
}

TEST(ImageCipherTest, ChipTagAndStripping)
{
    const std::vector<uint8_t> plain = PlainImage(1024);
    EXPECT_EQ(CheckImageChipTag(plain.data(), 1024, "VQ2280"), 0);
    const std::vector<uint8_t> crcBin = CrcBinOf(plain);
    EXPECT_EQ(CheckImageChipTag(crcBin.data(), static_cast<uint32_t>(crcBin.size()), "VQ2280"), 1);
    EXPECT_EQ(CheckImageChipTag(plain.data(), 1024, "VQ2210"), -1);
    EXPECT_EQ(CheckImageChipTag(plain.data(), 277, "VQ2280"), -1);  // too short to hold it at 272
    std::vector<uint8_t> withStray = crcBin;
    withStray.push_back(1);
    withStray.push_back(2);
    std::vector<uint8_t> out(1024);
    EXPECT_EQ(StripCrcBlocks(out.data(), withStray.data(), static_cast<uint32_t>(withStray.size())), 1024);
    EXPECT_EQ(out, plain);
    withStray[5 * 34 + 3] ^= 1;
    EXPECT_EQ(StripCrcBlocks(out.data(), withStray.data(), static_cast<uint32_t>(withStray.size())), -1 - 5);
}

TEST(ImageCipherTest, OutputNames)
{
    EXPECT_EQ(EncryptedFileName("/d/a.bin", "_efuse.bin"), "/d/a_efuse.bin");
    EXPECT_EQ(EncryptedFileName("/d/a.BIN", "_efuse.bin"), "/d/a_efuse.bin");
    EXPECT_EQ(EncryptedFileName("/d.bin/a.bin", "_efuse.bin"), "/d.bin/a_efuse.bin");
    EXPECT_EQ(EncryptedFileName("/d.bin/image", "_efuse.bin"), "/d.bin/image_efuse.bin");
    EXPECT_EQ(EncryptedFileName("/d/.bin", "_efuse.bin"), "/d/_efuse.bin");
    EXPECT_EQ(EncryptedFileName("/d/a.bin.txt", "_efuse.bin"), "/d/a.bin.txt_efuse.bin");
}

// A 1000-byte image gives a 1024-byte enciphered file (padded with 0xFF to whole 32-byte blocks)
// and a crc bin of 32 blocks of 34 bytes; the 64 bytes from offset 256 stay plain. A crc bin
// input of the same image gives the same two files.
TEST(ImageCipherTest, WritesBothFilesBesideTheImage)
{
    TempDir dir;
    CUiDialogScript dialogs;
    const encrypt c = Cipher(0xDEADBEEF, 0x01234567, 0x89ABCDEF, 0x00000D35);
    const std::vector<uint8_t> plain = PlainImage(1000);
    const std::string path = dir.File("app.bin");
    WriteBytes(path, plain);
    ASSERT_EQ(WriteEfuseEncryptFiles(path, plain.data(), 1000, c, "VQ2280"), 1);
    const std::vector<uint8_t> enc = ReadBytes(dir.File("app_efuse.bin"));
    const std::vector<uint8_t> crc = ReadBytes(dir.File("app_efuse_crc.bin"));
    ASSERT_EQ(enc.size(), 1024u);
    ASSERT_EQ(crc.size(), 32u * 34);
    EXPECT_TRUE(std::equal(plain.begin() + 256, plain.begin() + 320, enc.begin() + 256));
    std::vector<uint8_t> stripped(1024);
    EXPECT_EQ(StripCrcBlocks(stripped.data(), crc.data(), static_cast<uint32_t>(crc.size())), 1024);
    EXPECT_EQ(stripped, enc);
    // Deciphering gives the padded input back (the plain area aside, which was never enciphered).
    std::vector<uint8_t> padded = plain;
    padded.resize(1024, 0xFF);
    std::vector<uint8_t> back(1024);
    c.EncryptBuffer(enc.data(), back.data(), 32);
    std::copy_n(enc.begin() + 256, 64, back.begin() + 256);
    EXPECT_EQ(back, padded);
    EXPECT_EQ(ReadBytes(path), plain);  // the input is untouched

    // The crc bin form of the same image (with 2 stray bytes) gives the same files.
    std::vector<uint8_t> crcInput = CrcBinOf(padded);
    crcInput.push_back(0);
    crcInput.push_back(0);
    const std::string crcPath = dir.File("other.BIN");
    ASSERT_EQ(WriteEfuseEncryptFiles(crcPath, crcInput.data(), static_cast<uint32_t>(crcInput.size()), c, "VQ2280"), 1);
    EXPECT_EQ(ReadBytes(dir.File("other_efuse.bin")), enc);
    EXPECT_EQ(ReadBytes(dir.File("other_efuse_crc.bin")), crc);
    EXPECT_TRUE(dialogs.BoxTexts().empty());
}

TEST(ImageCipherTest, TheOffModeCopiesTheImage)
{
    TempDir dir;
    const encrypt c = Cipher(0xDEADBEEF, 0x01234567, 0x89ABCDEF, 0xA5000000);
    const std::vector<uint8_t> plain = PlainImage(1000);
    ASSERT_EQ(WriteEfuseEncryptFiles(dir.File("a.bin"), plain.data(), 1000, c, "VQ2280"), 1);
    std::vector<uint8_t> padded = plain;
    padded.resize(1024, 0xFF);
    EXPECT_EQ(ReadBytes(dir.File("a_efuse.bin")), padded);
}

// Refusals write nothing: a wrong tag, a short image, a crc bin block with a wrong CRC; a file
// that cannot be written is reported as a failure.
TEST(ImageCipherTest, RefusalsAndWriteFailures)
{
    TempDir dir;
    CUiDialogScript dialogs;
    const encrypt c = Cipher(1, 2, 3, 0);
    std::vector<uint8_t> wrongTag = PlainImage(1000);
    wrongTag[256] = 'X';
    EXPECT_EQ(WriteEfuseEncryptFiles(dir.File("a.bin"), wrongTag.data(), 1000, c, "VQ2280"), 0);
    const std::vector<uint8_t> shortImage = PlainImage(300);
    EXPECT_EQ(WriteEfuseEncryptFiles(dir.File("a.bin"), shortImage.data(), 300, c, "VQ2280"), 0);
    std::vector<uint8_t> badCrc = CrcBinOf(PlainImage(1024));
    badCrc[20 * 34 + 33] ^= 0x40;
    EXPECT_EQ(WriteEfuseEncryptFiles(dir.File("a.bin"), badCrc.data(), static_cast<uint32_t>(badCrc.size()), c,
                                      "VQ2280"),
              0);
    EXPECT_EQ(dir.Count(), 0u);
    EXPECT_EQ(dialogs.BoxTexts().size(), 3u);
    EXPECT_EQ(dialogs.BoxTexts()[0], "非法文件");

    // "a_efuse.bin" is a folder: the second write fails and the call says so.
    std::filesystem::create_directory(dir.File("a_efuse.bin"));
    const std::vector<uint8_t> image = PlainImage(1000);
    EXPECT_EQ(WriteEfuseEncryptFiles(dir.File("a.bin"), image.data(), 1000, c, "VQ2280"), 0);
    EXPECT_EQ(dialogs.BoxTexts().size(), 4u);
}

// Byte addresses and lengths of the enciphered copies are 32 bits: an image whose copies would
// pass 4 GiB is refused before anything is made (never enciphered as nothing and written as
// zeros). The image near 4 GiB is a mapping of untouched pages: only its tag page is real.
TEST(ImageCipherTest, ImagesWhoseCopiesPass4GiBAreRefused)
{
    const encrypt c = Cipher(1, 2, 3, 0);
    uint8_t word[32] = {};
    uint8_t out[32] = {0x77};
    EXPECT_FALSE(c.EncryptBuffer(word, out, (1u << 27) + 1)) << "addresses past 4 GiB";
    EXPECT_EQ(out[0], 0x77) << "nothing written";

    TempDir dir;
    CUiDialogScript dialogs;
    constexpr size_t kLength = 0xFFFFFFF0u;
    void* mapped = mmap(nullptr, kLength, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* image = static_cast<uint8_t*>(mapped);
    std::copy_n("VQ2280", kChipTagLength, image + kChipTagOffset);
    EXPECT_EQ(WriteEfuseEncryptFiles(dir.File("big.bin"), image, static_cast<uint32_t>(kLength), c, "VQ2280"), 0);
    munmap(mapped, kLength);
    EXPECT_EQ(dir.Count(), 0u);
    ASSERT_EQ(dialogs.BoxTexts().size(), 1u);
    EXPECT_THAT(dialogs.BoxTexts()[0], ::testing::HasSubstr("too large"));
}

// The cipher's key words come from the key file's "coef1".."coef4", also behind a UTF-8
// byte-order mark; a file without any of them (empty, cut short) gives no cipher at all.
TEST(ImageCipherTest, TheKeyFileGivesTheCipherOrAReason)
{
    const std::string coefs = "[efuse_cfg]\r\ncoef1=0x11111111\r\ncoef2=0x22222222\r\ncoef3=0x33333333\r\ncoef4=0xD35\r\n";
    struct Case {
        const char* name;
        std::string text;
        bool taken;
    };
    const Case cases[] = {
        {"the four words", coefs, true},
        {"behind a byte-order mark", "\xEF\xBB\xBF" + coefs, true},
        {"empty", "", false},
        {"a byte-order mark only", "\xEF\xBB\xBF", false},
        {"cut after the first line", "[efuse_cfg]\r\n", false},
        {"eFuse values but no key word", "[efuse_cfg]\r\nMAC=112233445566\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteText(dir.File("key.txt"), c.text);
        encrypt cipher;
        std::string reason;
        EXPECT_EQ(CipherFromKeyFile(dir.File("key.txt"), cipher, &reason), c.taken) << reason;
        if (c.taken) {
            EXPECT_EQ(cipher.key0, 0x11111111u);
            EXPECT_EQ(cipher.key2, 0x33333333u);
            EXPECT_EQ(cipher.mode, 0xD35u);
        } else {
            EXPECT_THAT(reason, ::testing::HasSubstr("coef1"));
        }
    }
}
