// The key writer and the secure-boot enable steps against the simulated eFuse controller and
// key registers of each chip type.
#include "engine/security_boot.h"

#include "engine/op_result.h"
#include "tests/engine/efuse_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace security;

namespace {

constexpr uint32_t kPublicFirst = 0x10203040;
constexpr uint32_t kAppFirst = 0x50607080;
const std::string kAesHex = "00112233445566778899aabbccddeeff0123456789abcdef0011223344556677";
const std::string kOtaKey = std::string("\x01\x02\x03\x04\x0a\x0b\x0c\x0d\xf0\xf1\xf2\xf3\x00\x00\x00\x01", 16);
const std::string kOtaIv = std::string("\x11\x22\x33\x44\x55\x66\x77\x88", 8);

// A complete key file; `replace` swaps one section for another form.
std::string FullKeyFile(const std::string& securityBoot, const std::vector<KeyFileSection>& replace = {})
{
    std::vector<KeyFileSection> sections = {
        {"efuse_cfg", {{"MAC", "112233445566"}}},
        KeyWordsSection("public_key", "boot_key", kPublicFirst),
        KeyWordsSection("app_public_key", "boot_app_key", kAppFirst),
        {"aes_key", {{"aes_key", AesKeyValue(kAesHex)}}},
        {"chip_model", {{"chipmodel", "5190A001"}}},
        {"OTA_key", {{"OTA_key", Scrambled(kOtaKey)}}},
        {"OTA_IV", {{"OTA_IV", Scrambled(kOtaIv)}}},
    };
    if (!securityBoot.empty())
        sections.push_back({"security_boot", {{"security_boot", securityBoot}}});
    for (const KeyFileSection& r : replace)
        for (KeyFileSection& s : sections)
            if (s.name == r.name)
                s = r;
    return KeyFileText(sections);
}

// Every switch of the chip is off, as the simulated chip holds them (its own register table):
// the access switches, the key-register switch and bit 31 of the controller register where it is
// a switch.
void ExpectSwitchesOff(EfuseRig& rig)
{
    EXPECT_EQ(rig.efuse->SwitchesOn(), "");
}

// The chip's public key registers (the simulated chip's table) hold the key file's words.
bool PublicKeyHeld(EfuseRig& rig, int chip)
{
    const uint32_t base = FindSimEfuseChip(chip)->keyBlocks[0].base;
    for (uint32_t i = 0; i < kPublicKeyWords; ++i)
        if (rig.Word(base + 4 * i) != kPublicFirst + i * 0x01010101u)
            return false;
    return true;
}

}  // namespace

// One table of chip type x OTP x eFuse x "security_boot": the result, whether the public key is
// in its registers, whether cell 30 holds the enable bits, and every switch off at the end.
TEST(SecureBootTest, ChipOptionAndSwitchTable)
{
    struct Case {
        int chip;
        bool otp;
        bool efuse;
        const char* securityBoot;  // "" : no [security_boot] section
        int expected;
        bool keyWritten;
        bool enabled;
        bool nothingSent;  // refused before the first register command
    };
    const Case cases[] = {
        {14, true, true, "1", 1, true, true, false},
        {14, true, true, "0", 1, true, false, false},
        {14, true, true, "", 1, true, false, false},
        {14, true, false, "1", 1, true, false, false},  // no eFuse option: no enable steps
        {14, false, true, "0", 1, false, false, false},
        {14, false, true, "1", OP_SECURE_ENABLE_FAILED, false, false, true},  // no key in this run
        {14, true, true, "0 ;set 1 to enable", OP_SECURE_ENABLE_FAILED, false, false, true},
        {14, true, true, "10", OP_SECURE_ENABLE_FAILED, false, false, true},
        {17, true, true, "1", 1, true, true, false},
        {17, true, true, "0", 1, true, false, false},
        {17, false, true, "1", OP_SECURE_ENABLE_FAILED, false, false, true},
        {17, true, false, "1", 1, true, false, false},
        {17, true, true, "21", OP_SECURE_ENABLE_FAILED, false, false, true},
        {13, true, true, "1", 1, false, false, false},  // no secure boot on this chip
        {15, true, false, "1", 1, false, false, false},
        {18, true, true, "1", 1, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "chip " << c.chip << " otp " << c.otp << " efuse " << c.efuse
                                          << " security_boot \"" << c.securityBoot << "\"");
        EfuseRig rig(c.chip, kEfuseCtrl5120N);
        rig.SetFlags(PF_MAIN_BIN | (c.otp ? uint32_t{PF_OTP} : 0u) | (c.efuse ? uint32_t{PF_EFUSE} : 0u));
        rig.UseKeyFile(FullKeyFile(c.securityBoot));
        EXPECT_EQ(ProgramEfuseAndSecureBoot(&rig.View(), kEfuseCtrl5120N), c.expected);
        if (c.nothingSent) {
            EXPECT_EQ(rig.Writes(), 0);
            EXPECT_EQ(rig.Target().CountLog(SimCmd::ReadReg), 0);
        }
        if (FindSimEfuseChip(c.chip)->keyBlocks[0].base) {
            EXPECT_EQ(PublicKeyHeld(rig, c.chip), c.keyWritten);
        }
        EXPECT_EQ((rig.efuse->Cell(kSecureBootCell) & kSecureBootBits) == kSecureBootBits, c.enabled);
        EXPECT_EQ(rig.efuse->Cell(29), c.efuse && !c.nothingSent ? 0x11 : 0x00);  // the MAC's first pair
        ExpectSwitchesOff(rig);
    }
}

// The VQ5190 keys land where they belong: application key, AES key (pieces reversed within each
// half), chip model and the OTA words (first byte most significant).
TEST(SecureBootTest, Vq5190KeysAreWrittenAndReadBack)
{
    EfuseRig rig(17);
    rig.SetFlags(PF_MAIN_BIN | PF_OTP);
    rig.UseKeyFile(FullKeyFile("0"));
    SecureBootRun run;
    ASSERT_EQ(Do_VqWriteSecureBoot(&rig.View(), &run), 1);
    EXPECT_TRUE(run.publicKeyVerified);
    EXPECT_EQ(rig.Word(0x4B0048B0), kAppFirst);
    EXPECT_EQ(rig.Word(0x4B0048B0 + 4 * 23), kAppFirst + 23 * 0x01010101u);
    const uint32_t aes[8] = {0xccddeeff, 0x8899aabb, 0x44556677, 0x00112233,
                             0x44556677, 0x00112233, 0x89abcdef, 0x01234567};
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(rig.Word(0x4B0057E0 + 4 * i), aes[i]) << i;
    EXPECT_EQ(rig.Word(0x4B004800), 0x5190A001u);
    EXPECT_EQ(rig.Word(0x4B004810), 0x01020304u);
    EXPECT_EQ(rig.Word(0x4B004814), 0x0A0B0C0Du);
    EXPECT_EQ(rig.Word(0x4B004818), 0xF0F1F2F3u);
    EXPECT_EQ(rig.Word(0x4B00481C), 0x00000001u);
    EXPECT_EQ(rig.Word(0x4B004820), 0u);  // nothing beyond the key
    EXPECT_EQ(rig.Word(0x4B004838), 0x11223344u);
    EXPECT_EQ(rig.Word(0x4B00483C), 0x55667788u);
    ExpectSwitchesOff(rig);
}

// Key values that are refused before any register command, with the key writer's code.
TEST(SecureBootTest, MalformedKeysAreRefusedBeforeAnyWrite)
{
    KeyFileSection shortKey = KeyWordsSection("public_key", "boot_key", kPublicFirst);
    shortKey.values.pop_back();
    KeyFileSection zeroWord = KeyWordsSection("public_key", "boot_key", kPublicFirst);
    zeroWord.values[5].second = "0";
    KeyFileSection nineDigits = KeyWordsSection("app_public_key", "boot_app_key", kAppFirst);
    nineDigits.values[0].second = "123456789";
    struct Case {
        const char* name;
        KeyFileSection section;
        int code;
    };
    const Case cases[] = {
        {"23 public key words", shortKey, SB_BAD_KEY_FILE},
        {"a word of one digit", zeroWord, SB_BAD_KEY_FILE},
        {"a word of nine digits", nineDigits, SB_BAD_KEY_FILE},
        {"AES of 7 words", {"aes_key", {{"aes_key", AesKeyValue(kAesHex.substr(0, 56))}}}, SB_BAD_AES_KEY},
        {"AES of 9 words", {"aes_key", {{"aes_key", AesKeyValue(kAesHex + "01234567")}}}, SB_BAD_AES_KEY},
        {"AES not hex", {"aes_key", {{"aes_key", AesKeyValue(std::string(64, 'g'))}}}, SB_BAD_AES_KEY},
        {"OTA key of 5 bytes", {"OTA_key", {{"OTA_key", Scrambled("12345")}}}, SB_BAD_OTA},
        {"OTA key empty", {"OTA_key", {}}, SB_BAD_OTA},
        {"OTA key beyond its block", {"OTA_key", {{"OTA_key", Scrambled(std::string(44, 'k'))}}}, SB_BAD_OTA},
        {"OTA IV of 3 bytes", {"OTA_IV", {{"OTA_IV", Scrambled("abc")}}}, SB_BAD_OTA},
        {"chip model not hex", {"chip_model", {{"chipmodel", "51 90"}}}, SB_BAD_OTA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EfuseRig rig(17);
        rig.SetFlags(PF_MAIN_BIN | PF_OTP);
        rig.UseKeyFile(FullKeyFile("0", {c.section}));
        EXPECT_EQ(Do_VqWriteSecureBoot(&rig.View()), c.code);
        EXPECT_EQ(rig.Writes(), 0);
        rig.Target().ClearLog();
        // The worker's combined step refuses the same file with its code, also before any write.
        EXPECT_EQ(ProgramEfuseAndSecureBoot(&rig.View(), kEfuseCtrl5120N), OP_SECURE_BOOT_FAILED);
        EXPECT_EQ(rig.Writes(), 0);
    }
}

// A key word that does not hold fails the writer with its code, and every switch goes off.
TEST(SecureBootTest, AWordReadBackWrongFailsAndTurnsTheSwitchesOff)
{
    struct Case {
        int chip;
        uint32_t address;
        int code;
    };
    const Case cases[] = {
        {14, 0xD02000 + 4 * 7, SB_BAD_KEY_FILE},
        {17, 0x4B005000, SB_BAD_KEY_FILE},
        {17, 0x4B0048B0 + 4 * 23, SB_BAD_KEY_FILE},  // the application key is compared too
        {17, 0x4B0057E0 + 4 * 2, SB_BAD_AES_KEY},
        {17, 0x4B004800, SB_BAD_OTA},
        {17, 0x4B004814, SB_BAD_OTA},
        {17, 0x4B00483C, SB_BAD_OTA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.address);
        EfuseRig rig(c.chip);
        SimEfuseFaults faults;
        faults.refusingKeyRegister = c.address;
        rig.efuse->SetFaults(faults);
        rig.SetFlags(PF_MAIN_BIN | PF_OTP | PF_EFUSE);
        rig.UseKeyFile(FullKeyFile("1"));
        SecureBootRun run;
        EXPECT_EQ(Do_VqWriteSecureBoot(&rig.View(), &run), c.code);
        ExpectSwitchesOff(rig);
        // Through the worker's step: no enable after a failed writer.
        rig.efuse->SetFaults(faults);
        EXPECT_EQ(ProgramEfuseAndSecureBoot(&rig.View(), kEfuseCtrl5120N), OP_SECURE_BOOT_FAILED);
        EXPECT_EQ(rig.efuse->Cell(kSecureBootCell), 0);
        ExpectSwitchesOff(rig);
    }
}

// The enable steps alone: never without a verified key, and the burn is checked in the cell.
TEST(SecureBootTest, EnableNeedsAVerifiedKeyAndChecksTheCell)
{
    {
        EfuseRig rig(14);
        rig.UseKeyFile(FullKeyFile("1"));
        EXPECT_EQ(EnableSecureBoot(&rig.View(), SecureBootRun{}), OP_SECURE_ENABLE_FAILED);
        EXPECT_EQ(rig.efuse->ProgramCount(), 0);
    }
    {
        // The controller takes the word but the cell refuses bit 1: the read-back finds it.
        EfuseRig rig(14);
        rig.UseKeyFile(FullKeyFile("1"));
        SimEfuseFaults faults;
        faults.refusingCell = kSecureBootCell;
        faults.refusedBits = 0x02;
        rig.efuse->SetFaults(faults);
        EXPECT_EQ(EnableSecureBoot(&rig.View(), SecureBootRun{true}), OP_SECURE_ENABLE_FAILED);
        ExpectSwitchesOff(rig);
    }
    {
        // The start bit never clears: the enable waits 1 s, fails, and still turns off.
        EfuseRig rig(17);
        rig.UseKeyFile(FullKeyFile("1"));
        SimEfuseFaults faults;
        faults.startBitStuck = true;
        rig.efuse->SetFaults(faults);
        EXPECT_EQ(EnableSecureBoot(&rig.View(), SecureBootRun{true}), OP_SECURE_ENABLE_FAILED);
        ExpectSwitchesOff(rig);
    }
    {
        // VQ5190: five enable writes, 2 ms apart.
        EfuseRig rig(17);
        rig.UseKeyFile(FullKeyFile("1"));
        EXPECT_EQ(EnableSecureBoot(&rig.View(), SecureBootRun{true}), 1);
        int enableWrites = 0;
        for (const std::string& line : rig.Registers())
            enableWrites += line == "W 0x44880000=0x80031E03";
        EXPECT_EQ(enableWrites, 5);
        EXPECT_EQ(rig.efuse->Cell(kSecureBootCell), kSecureBootBits);
    }
}

// With box 1101 clear the writer only switches the access on and off.
TEST(SecureBootTest, WithoutOtpTheWriterOnlySwitches)
{
    EfuseRig rig(14);
    rig.SetFlags(PF_MAIN_BIN);
    EXPECT_EQ(Do_VqWriteSecureBoot(&rig.View()), 1);
    EXPECT_THAT(rig.Registers(),
                ::testing::ElementsAre("R 0x00802740 -> 0x00000000", "W 0x00802740=0x80000000",
                                       "R 0x00802740 -> 0x80000000", "W 0x00802740=0x00000000"));
}

// A Q7 writer touches nothing; a VQ5120N/M writer only its access register.
TEST(SecureBootTest, ChipsWithoutKeysTouchOnlyTheirSwitch)
{
    EfuseRig q7(18);
    q7.SetFlags(PF_MAIN_BIN | PF_OTP);
    EXPECT_EQ(Do_VqWriteSecureBoot(&q7.View()), 1);
    EXPECT_TRUE(q7.Registers().empty());
    EfuseRig n(13);
    n.SetFlags(PF_MAIN_BIN | PF_OTP);
    EXPECT_EQ(Do_VqWriteSecureBoot(&n.View()), 1);
    EXPECT_THAT(n.Registers(), ::testing::ElementsAre("R 0x00800008 -> 0x00000000", "W 0x00800008=0x00800000", "R 0x00800008 -> 0x00800000",
                                                      "W 0x00800008=0x00000000"));
}

// The VQ5160 reads 0x800004 twice: in the key writer once its switch is on, before the
// key-register switch; and first in the enable steps. A failed read stops each step with its
// code (the key writer's ends the run with -23 and nothing is enabled; the enable's with -24),
// and every switch ends off.
TEST(SecureBootTest, Vq5160ReadsRegister800004InBothSteps)
{
    struct Case {
        const char* name;
        int dropRead;  // which read of 0x800004 gets no reply (-1: none)
        int expected;
        bool enabled;
    };
    const Case cases[] = {
        {"both reads answered", -1, 1, true},
        {"the key writer's read unanswered", 0, OP_SECURE_BOOT_FAILED, false},
        {"the enable's read unanswered", 1, OP_SECURE_ENABLE_FAILED, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EfuseRig rig(14);
        rig.SetFlags(PF_MAIN_BIN | PF_OTP | PF_EFUSE);
        rig.UseKeyFile(FullKeyFile("1"));
        if (c.dropRead >= 0) {
            SimFault fault = SimFault::Drop(SimCmd::ReadReg, 0x800004);
            fault.pass = c.dropRead;
            rig.Target().InjectFault(fault);
        }
        EXPECT_EQ(ProgramEfuseAndSecureBoot(&rig.View(), kEfuseCtrl5120N), c.expected);
        const std::vector<std::string> registers = rig.Registers();
        std::vector<size_t> reads;
        size_t keyRegisterRead = 0, firstKeyWord = 0, enableWord = 0;
        for (size_t i = 0; i < registers.size(); ++i) {
            if (registers[i].rfind("R 0x00800004", 0) == 0)
                reads.push_back(i);
            if (!keyRegisterRead && registers[i].rfind("R 0x00802010", 0) == 0)
                keyRegisterRead = i;
            if (!firstKeyWord && registers[i].rfind("W 0x00D02000=", 0) == 0)
                firstKeyWord = i;
            if (!enableWord && registers[i] == "W 0x00802740=0x80031E03")
                enableWord = i;
        }
        ASSERT_EQ(reads.size(), c.dropRead == 0 ? 1u : 2u);
        if (c.dropRead != 0) {
            // The key writer's read: after its switch (bit 31 of 0x802740) went on, before the
            // key-register switch and the key.
            ASSERT_GE(reads[0], 2u);
            EXPECT_EQ(registers[reads[0] - 1].substr(0, 16), "W 0x00802740=0x8") << registers[reads[0] - 1];
            EXPECT_LT(reads[0], keyRegisterRead);
            EXPECT_LT(reads[0], firstKeyWord);
            // The enable's read: after the last key word, before the enable word.
            EXPECT_GT(reads[1], firstKeyWord + 2 * (kPublicKeyWords - 1));
            if (c.enabled) {
                EXPECT_LT(reads[1], enableWord);
            }
        }
        EXPECT_EQ((rig.efuse->Cell(kSecureBootCell) & kSecureBootBits) == kSecureBootBits, c.enabled);
        ExpectSwitchesOff(rig);
    }
}

// A run that enabled secure boot and failed afterwards (here: closing the key registers) leaves
// cell 30 with the enable's bits besides "raw": a second run with the same key file finds only
// bits this file sets, so it writes the keys, enables again and ends well.
TEST(SecureBootTest, ASecondRunAfterAnEnabledAndFailedRunFinishes)
{
    for (const int chip : {14, 17}) {
        SCOPED_TRACE(chip);
        EfuseRig rig(chip);
        rig.SetFlags(PF_MAIN_BIN | PF_OTP | PF_EFUSE);
        rig.UseKeyFile(FullKeyFile("1", {{"efuse_cfg", {{"MAC", "112233445566"}, {"raw", "A4"}}}}));
        // The first run fails after the enable: the VQ5160 closing its key registers, the VQ5190
        // turning its second switch off.
        // (0x802010 is set and cleared by the key writer, then cleared by the enable; 0x4B00800C
        // is read to switch on and off by the key writer, then by the enable.)
        SimFault fault = chip == 14 ? SimFault::Drop(SimCmd::WriteReg, 0x802010) : SimFault::Drop(SimCmd::ReadReg, 0x4B00800C);
        fault.pass = chip == 14 ? 2 : 3;
        rig.Target().InjectFault(fault);
        EXPECT_NE(ProgramEfuseAndSecureBoot(&rig.View(), kEfuseCtrl5120N), 1);
        ASSERT_EQ(rig.efuse->Cell(kSecureBootCell), 0xA7) << "raw and the enable's bits";
        rig.Target().ClearFaults();
        EXPECT_EQ(ProgramEfuseAndSecureBoot(&rig.View(), kEfuseCtrl5120N), 1);
        EXPECT_EQ(rig.efuse->Cell(kSecureBootCell), 0xA7);
        EXPECT_EQ(rig.efuse->Cell(29), 0x11);
        EXPECT_TRUE(PublicKeyHeld(rig, chip));
        ExpectSwitchesOff(rig);
    }
}
