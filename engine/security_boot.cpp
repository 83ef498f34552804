#include "engine/security_boot.h"

#include "engine/app_caption.h"
#include "engine/efuse.h"
#include "engine/efuse_bus.h"
#include "engine/key_file.h"
#include "engine/op_result.h"
#include "engine/run_warning.h"
#include "engine/view_core.h"
#include "platform/ui/message_box.h"
#include "settings/settings_record.h"
#include "support/files.h"
#include "support/mtimer.h"
#include "support/numbers.h"

#include <optional>
#include <vector>

using namespace security;

namespace {

constexpr const char* kPathEmptyText = "Efuse_Key Filepath is empty";
constexpr const char* kPathMissingText = "Current Efuse_Key FilePath isn`t exist : %s";
constexpr const char* kPublicKeyMismatchText = "ERR_CODE_EFUSEERR_PUBLIC_KEY line:15548";
constexpr const char* kAesKeyMismatchText = "ERR_CODE_EFUSEERR_PUBLIC_KEY line:15607";
constexpr const char* kOtaKeyFailedText = "ERR_CODE_EFUSEERR_PUBLIC_KEY line:15649";
constexpr const char* kOtaIvFailedText = "ERR_CODE_EFUSEERR_PUBLIC_KEY line:15668";

// The checked contents of the key file that the key writer writes.
struct SecureBootKeys {
    std::vector<uint32_t> publicKey;
    std::vector<uint32_t> appPublicKey;
    std::vector<uint32_t> aesKey;
    std::optional<uint32_t> chipModel;
    std::vector<uint32_t> otaKey;
    std::vector<uint32_t> otaIv;
};

// The short pauses between switch and key writes. A sleep of the link's clock (nanosleep keeps
// to microseconds on Linux), so that no core spins and a test's virtual clock passes it.
void PauseUs(uint32_t microseconds)
{
    SleepNs(static_cast<int64_t>(microseconds) * 1000);
}

// The run is refused for this reason: a box with the program's caption in the form.
void Refuse(CViewCore& view, const std::string& reason)
{
    RefuseRunWith(view, 0, reason, {reason, kAppCaption, UI_MB_OK, 0});
}

bool HasKeys(const SecurityChipRow& row)
{
    return row.publicKey.base != 0;
}

// ---- Checking the key file ----

// The AES key: the value without its first four characters, descrambled to 64 hex digits, as
// 8 words; the pieces are reversed within each half (p3 p2 p1 p0 p7 p6 p5 p4).
bool LoadAesKey(const CKeyFile& file, std::vector<uint32_t>& words, std::string& reason)
{
    const auto value = file.Value("aes_key", "aes_key");
    const std::string stored =
        value && value->size() > kAesKeyPrefixLength ? value->substr(kAesKeyPrefixLength) : std::string();
    const auto plain = DescrambleHexString(stored, kKeyFileScrambleKey);
    if (!plain || plain->size() != 8 * kAesKeyWords) {
        reason = "[aes_key] \"aes_key\" must hold 8 words of 8 hex digits";
        return false;
    }
    words.assign(kAesKeyWords, 0);
    for (uint32_t i = 0; i < kAesKeyWords; ++i) {
        const auto word = ParseExactHex(std::string_view(*plain).substr(8 * i, 8), 8);
        if (!word) {
            reason = "[aes_key] \"aes_key\" holds a word that is not 8 hex digits";
            return false;
        }
        const uint32_t half = i / 4 * 4;
        words[half + 3 - (i - half)] = static_cast<uint32_t>(*word);
    }
    return true;
}

// An OTA key or IV: descrambled bytes, a whole number of 4-byte words within the block, the first
// byte of each group the word's most significant.
bool LoadOtaWords(const CKeyFile& file, const char* section, const char* key, const KeyBlock& block,
                  std::vector<uint32_t>& words, std::string& reason)
{
    const auto plain = DescrambleHexString(file.Value(section, key).value_or(""), kKeyFileScrambleKey);
    if (!plain || plain->empty() || plain->size() % 4 != 0 || plain->size() / 4 > block.maxWords) {
        reason = "[" + std::string(section) + "] \"" + key + "\" must hold 1 to " + std::to_string(block.maxWords) +
                 " whole 4-byte words";
        return false;
    }
    words.clear();
    for (size_t i = 0; i < plain->size(); i += 4) {
        const auto* b = reinterpret_cast<const uint8_t*>(plain->data() + i);
        words.push_back(uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | uint32_t{b[3]});
    }
    return true;
}

// The key sections of the key file.
constexpr const char* kKeySections[] = {"public_key", "app_public_key", "aes_key", "chip_model", "OTA_key", "OTA_IV"};

// 1, or the key writer's code for the first bad value (the reason says which). presentOnly: only
// the sections the file holds values in are checked (a key file checked for no chip in
// particular); otherwise every key the chip takes must be there.
int LoadKeys(const CKeyFile& file, const SecurityChipRow& row, SecureBootKeys& keys, std::string& reason,
             bool presentOnly = false)
{
    auto wanted = [&](const char* section) { return !presentOnly || file.HoldsValueIn(section); };
    if (wanted("public_key") &&
        !ReadKeyWords(file, "public_key", "boot_key", row.publicKey.maxWords, keys.publicKey, &reason))
        return SB_BAD_KEY_FILE;
    if (row.appPublicKey.base && wanted("app_public_key") &&
        !ReadKeyWords(file, "app_public_key", "boot_app_key", row.appPublicKey.maxWords, keys.appPublicKey, &reason))
        return SB_BAD_KEY_FILE;
    if (row.aesKey.base && wanted("aes_key") && !LoadAesKey(file, keys.aesKey, reason))
        return SB_BAD_AES_KEY;
    if (row.chipModelRegister) {
        if (const auto text = file.Value("chip_model", "chipmodel")) {
            uint32_t value = 0;
            if (!ParseHexStrict(*text, &value)) {
                reason = "[chip_model] \"chipmodel\" must be a 32-bit hex number, not \"" + *text + "\"";
                return SB_BAD_OTA;
            }
            keys.chipModel = value;
        }
    }
    if (row.otaKey.base && wanted("OTA_key") && !LoadOtaWords(file, "OTA_key", "OTA_key", row.otaKey, keys.otaKey, reason))
        return SB_BAD_OTA;
    if (row.otaIv.base && wanted("OTA_IV") && !LoadOtaWords(file, "OTA_IV", "OTA_IV", row.otaIv, keys.otaIv, reason))
        return SB_BAD_OTA;
    return 1;
}

// ---- Writing ----

// Writes the words of a block and reads each back. readFail/mismatch: the codes for a failed
// read and for a word that reads back different; a failed write gives -2.
struct WordCheck {
    int readFailed;
    int mismatch;
    const char* mismatchText;  // null: no message
    uint32_t pauseUs;
};

int WriteWords(CEfuseBus& bus, uint32_t base, const std::vector<uint32_t>& words, const WordCheck& check)
{
    for (uint32_t i = 0; i < words.size(); ++i) {
        if (i != 0 && check.pauseUs)
            PauseUs(check.pauseUs);
        const uint32_t address = base + 4 * i;
        if (bus.WriteReg(address, words[i]) < 1)
            return SB_WRITE_FAILED;
        uint32_t back = 0;
        if (bus.ReadReg(address, &back) < 1)
            return check.readFailed;
        if (back != words[i]) {
            if (check.mismatchText)
                Refuse(bus.View(), check.mismatchText);
            return check.mismatch;
        }
    }
    return 1;
}

// The keys, between the switches: 1 or a SecureBootResult.
int WriteKeys(CEfuseBus& bus, const SecureBootKeys& keys, SecureBootRun& run)
{
    const SecurityChipRow& row = bus.Row();
    CViewCore& view = bus.View();
    view.SetStage(STAGE_SECURE_BOOT);
    int r = WriteWords(bus, row.publicKey.base, keys.publicKey,
                       {SB_READ_BACK_FAILED, SB_BAD_KEY_FILE, kPublicKeyMismatchText, kBetweenKeyWordsPauseUs});
    if (r != 1)
        return r;
    run.publicKeyVerified = true;
    if (row.appPublicKey.base) {
        r = WriteWords(bus, row.appPublicKey.base, keys.appPublicKey,
                       {SB_READ_BACK_FAILED, SB_BAD_KEY_FILE, kPublicKeyMismatchText, kBetweenKeyWordsPauseUs});
        if (r != 1)
            return r;
    }
    if (row.aesKey.base) {
        r = WriteWords(bus, row.aesKey.base, keys.aesKey, {SB_READ_BACK_FAILED, SB_BAD_AES_KEY, kAesKeyMismatchText, 0});
        if (r != 1)
            return r;
    }
    // The chip model and the OTA words report every failure as -28.
    auto asOta = [](int code) { return code == 1 ? 1 : static_cast<int>(SB_BAD_OTA); };
    if (keys.chipModel) {
        r = asOta(WriteWords(bus, row.chipModelRegister, {*keys.chipModel}, {SB_BAD_OTA, SB_BAD_OTA, nullptr, 0}));
        if (r != 1)
            return r;
    }
    if (row.otaKey.base) {
        r = asOta(WriteWords(bus, row.otaKey.base, keys.otaKey, {SB_BAD_OTA, SB_BAD_OTA, kOtaKeyFailedText, 0}));
        if (r != 1)
            return r;
    }
    if (row.otaIv.base)
        r = asOta(WriteWords(bus, row.otaIv.base, keys.otaIv, {SB_BAD_OTA, SB_BAD_OTA, kOtaIvFailedText, 0}));
    return r;
}

// Switches on (the second one a pause after the first). The count of switches turned on goes to
// *turnedOn, so that exactly those are turned off again.
int KeySwitchesOn(CEfuseBus& bus, int& turnedOn)
{
    turnedOn = 0;
    for (int i = 0; i < 2; ++i) {
        const RegisterBit& bit = bus.Row().keyAccess[i];
        if (bit.address == 0)
            break;
        if (i != 0)
            PauseUs(kSecondSwitchPauseUs);
        turnedOn = i + 1;  // a failed write may have landed
        const int r = bus.SetSwitch(bit, true);
        if (r != 1)
            return r;
    }
    return 1;
}

void KeySwitchesOff(CEfuseBus& bus, int turnedOn, CFirstFailure& result)
{
    for (int i = turnedOn - 1; i >= 0; --i)
        result.Keep(bus.SetSwitch(bus.Row().keyAccess[i], false));
}

// The key writer with checked keys (null keys: the security-boot option is off).
int WriteSecureBoot(CViewCore& view, const SecurityChipRow& row, const SecureBootKeys* keys, SecureBootRun& run)
{
    CEfuseBus bus(view, row, row.fixedControlRegister);
    CFirstFailure result;
    int turnedOn = 0;
    result.Keep(KeySwitchesOn(bus, turnedOn));
    bool keySwitchOn = false;
    if (!result.Failed()) {
        PauseUs(kAfterSwitchesPauseUs);
        if (keys && HasKeys(row)) {
            uint32_t unused = 0;
            if (row.preKeyRead && bus.ReadReg(row.preKeyRead, &unused) < 1)
                result.Keep(SB_SWITCH_READ_FAILED);
            if (!result.Failed() && row.keyRegisterSwitch.address) {
                keySwitchOn = true;
                const int r = bus.SetSwitch(row.keyRegisterSwitch, true);
                result.Keep(r == EFUSE_SWITCH_READ_FAILED ? SB_READ_BACK_FAILED
                            : r == 1                      ? 1
                                                          : SB_KEY_SWITCH_FAILED);
            }
            if (!result.Failed())
                result.Keep(WriteKeys(bus, *keys, run));
        }
    }
    if (keySwitchOn)
        result.Keep(bus.SetSwitch(row.keyRegisterSwitch, false) == 1 ? 1 : SB_KEY_SWITCH_FAILED);
    KeySwitchesOff(bus, turnedOn, result);
    return result.Code();
}

// The enable burn: switches on, the enable writes (each waited for), cell 30 read back, switches
// off. 1 or -24.
int BurnSecureBoot(CViewCore& view, const SecurityChipRow& row)
{
    CEfuseBus bus(view, row, row.fixedControlRegister);
    CFirstFailure result;
    int turnedOn = 0;
    result.Keep(KeySwitchesOn(bus, turnedOn));
    for (int i = 0; !result.Failed() && i < row.enableWrites; ++i) {
        if (bus.WriteReg(bus.ControlRegister(), kSecureBootWord) < 1) {
            result.Keep(OP_SECURE_ENABLE_FAILED);
            break;
        }
        result.Keep(bus.WaitDone());
        if (row.enablePauseMs)
            SleepMs(row.enablePauseMs);
    }
    if (!result.Failed()) {
        uint8_t cell = 0;
        result.Keep(bus.ReadCells(kSecureBootCell, &cell, 1));
        if (!result.Failed() && (cell & kSecureBootBits) != kSecureBootBits)
            result.Keep(OP_SECURE_ENABLE_FAILED);
    }
    KeySwitchesOff(bus, turnedOn, result);
    return result.Failed() ? OP_SECURE_ENABLE_FAILED : 1;
}

// The enable steps with the checked switch value. 1, -24 or -25.
int EnableWith(CViewCore& view, const SecurityChipRow& row, bool enable, const SecureBootRun& run)
{
    if (row.enableWrites == 0)
        return 1;
    CEfuseBus bus(view, row, row.fixedControlRegister);
    uint32_t unused = 0;
    if (row.preKeyRead && bus.ReadReg(row.preKeyRead, &unused) < 1)
        return OP_SECURE_ENABLE_FAILED;
    view.SetStage(STAGE_SECURE_BOOT_ENABLE);
    if (enable) {
        if (!run.publicKeyVerified) {
            Refuse(view, "Secure boot is not enabled: this run wrote no verified public key (tick \"OTP\").");
            return OP_SECURE_ENABLE_FAILED;
        }
        if (BurnSecureBoot(view, row) != 1)
            return OP_SECURE_ENABLE_FAILED;
    }
    if (row.keyRegisterSwitch.address && bus.SetSwitch(row.keyRegisterSwitch, false) != 1)
        return OP_VQ5160_REG_FAILED;
    return 1;
}

const SecurityChipRow* ChipRow(CViewCore& view)
{
    return FindSecurityChip(view.GetOperationChipType());
}

bool LoadKeyFile(CViewCore& view, CKeyFile& file)
{
    std::string path;
    if (CheckKeyFilePath(view, path) != 1)
        return false;
    if (!file.Load(path)) {
        Refuse(view, "The eFuse key file " + path + " cannot be read.");
        return false;
    }
    return true;
}

}  // namespace

std::string KeyFilePathOfRun(const CViewCore& view)
{
    return view.m_run.files.keyFile;
}

int CheckKeyFilePath(CViewCore& view, std::string& path)
{
    path = KeyFilePathOfRun(view);
    if (path.empty()) {
        Refuse(view, kPathEmptyText);
        return 0;
    }
    if (!IsFileExist(path)) {
        char text[512];
        std::snprintf(text, sizeof text, kPathMissingText, path.c_str());
        if (view.m_bChinese)
            Refuse(view, text);
        else
            RefuseRunWith(view, 0, text, {text, "Warning", UI_MB_OKCANCEL, kUiLanguageUsEnglish});
        return 0;
    }
    return 1;
}

int Do_VqWriteSecureBoot(CViewCore* view, SecureBootRun* run)
{
    SecureBootRun local;
    SecureBootRun& done = run ? *run : local;
    done = {};
    const SecurityChipRow* row = ChipRow(*view);
    if (!row)
        return SB_NO_CHIP;
    const bool otp = view->GetSettings() && (view->GetSettings()->progFlag & PF_OTP);
    SecureBootKeys keys;
    if (otp && HasKeys(*row)) {
        CKeyFile file;
        if (!LoadKeyFile(*view, file))
            return SB_BAD_KEY_FILE;
        std::string reason;
        const int loaded = LoadKeys(file, *row, keys, reason);
        if (loaded != 1) {
            Refuse(*view, reason);
            return loaded;
        }
    }
    return WriteSecureBoot(*view, *row, otp ? &keys : nullptr, done);
}

int EnableSecureBoot(CViewCore* view, const SecureBootRun& run)
{
    const SecurityChipRow* row = ChipRow(*view);
    if (!row || row->enableWrites == 0)
        return 1;
    CKeyFile file;
    if (!LoadKeyFile(*view, file))
        return OP_SECURE_ENABLE_FAILED;
    std::string reason;
    const auto enable = ReadSecureBootSwitch(file, &reason);
    if (!enable) {
        Refuse(*view, reason);
        return OP_SECURE_ENABLE_FAILED;
    }
    return EnableWith(*view, *row, *enable, run);
}

namespace {

// What the eFuse and security-boot steps of a run will write, every value checked.
struct SecurityPlan {
    bool efuse = false;
    bool otp = false;
    const SecurityChipRow* row = nullptr;
    uint8_t image[kEfuseImageSize] = {};
    bool enable = false;
    SecureBootKeys keys;
};

// Which values of a key file a check covers.
struct KeyFileUse {
    bool efuse = false;                       // the eFuse step: [efuse_cfg] and [security_boot]
    const SecurityChipRow* keyRow = nullptr;  // the key writer of this chip: its keys
    bool presentOnly = false;                 // only the values the file holds (no chip in particular)
};

// The one check of a key file, for a run and for pyxler-keyfile alike: 1, or the OpResult of the
// step that refuses it (the reason says why). A run's eFuse step needs at least one of its
// values: a file without any (empty, cut short, or a first section lost) is refused, never
// burnt as "nothing to burn".
int CheckKeyFileFor(const CKeyFile& file, const KeyFileUse& use, SecurityPlan& plan, std::string& reason)
{
    if (use.efuse) {
        if (ParseEfuseCfg(file, plan.image, &reason) != 1)
            return OP_EFUSE_FAILED;
        const std::optional<bool> enable = ReadSecureBootSwitch(file, &reason);
        if (!enable)
            return OP_SECURE_ENABLE_FAILED;
        plan.enable = *enable;
        if (!use.presentOnly && !HoldsEfuseValues(file)) {
            reason = "The eFuse key file holds none of the values of the eFuse step (the keys of [efuse_cfg], "
                     "[security_boot] \"security_boot\"): nothing would be burnt.";
            return OP_EFUSE_FAILED;
        }
    }
    if (use.keyRow && LoadKeys(file, *use.keyRow, plan.keys, reason, use.presentOnly) != 1)
        return OP_SECURE_BOOT_FAILED;
    return 1;
}

// Reads and checks the key file for everything the steps of progFlag 0x20 and 0x40 will write:
// 1, or the OpResult to finish with (the message shown).
int PlanSecuritySteps(CViewCore& view, SecurityPlan& plan)
{
    const SettingsRecord* record = view.GetSettings();
    const uint32_t flags = record ? record->progFlag : 0;
    plan.efuse = flags & PF_EFUSE;
    plan.otp = flags & PF_OTP;
    if (!plan.efuse && !plan.otp)
        return 1;
    const int fileFailure = plan.efuse ? OP_EFUSE_FAILED : OP_SECURE_BOOT_FAILED;
    plan.row = ChipRow(view);
    if (!plan.row) {
        Refuse(view, "This chip type has no eFuse.");
        return fileFailure;
    }
    CKeyFile file;
    if (!LoadKeyFile(view, file))
        return fileFailure;
    std::string reason;
    const bool writesKeys = plan.otp && HasKeys(*plan.row);
    const int checked = CheckKeyFileFor(file, {plan.efuse, writesKeys ? plan.row : nullptr}, plan, reason);
    if (checked != 1) {
        Refuse(view, reason);
        return checked;
    }
    if (plan.efuse && plan.enable && plan.row->enableWrites && !writesKeys) {
        Refuse(view, "Secure boot is asked for, but this run writes no public key (tick \"OTP\").");
        return OP_SECURE_ENABLE_FAILED;
    }
    return 1;
}

}  // namespace

bool CheckKeyFileValues(const CKeyFile& file, std::string& reason)
{
    SecurityPlan plan;
    if (CheckKeyFileFor(file, {true, nullptr, true}, plan, reason) != 1)
        return false;
    for (const SecurityChipRow& row : kSecurityChips)
        if (HasKeys(row) && CheckKeyFileFor(file, {false, &row, true}, plan, reason) != 1)
            return false;
    bool holdsKeys = false;
    for (const char* section : kKeySections)
        holdsKeys = holdsKeys || file.HoldsValueIn(section);
    if (plan.enable && !file.HoldsValueIn("public_key")) {
        reason = "[security_boot] \"security_boot\" is 1 but the file holds no [public_key]: secure boot is "
                 "enabled only in a run that wrote the public key.";
        return false;
    }
    if (!holdsKeys && !HoldsEfuseValues(file)) {
        reason = "The key file holds none of the values of the eFuse or the secure-boot step.";
        return false;
    }
    return true;
}

int CheckEfuseAndSecureBootInputs(CViewCore* view)
{
    SecurityPlan plan;
    return PlanSecuritySteps(*view, plan);
}

int ProgramEfuseAndSecureBoot(CViewCore* view, uint32_t efuseRegister)
{
    // Everything that will be written is checked first.
    SecurityPlan plan;
    if (int r = PlanSecuritySteps(*view, plan); r != 1 || (!plan.efuse && !plan.otp))
        return r;
    const bool efuse = plan.efuse;
    const bool otp = plan.otp;
    const SecurityChipRow* row = plan.row;
    SecureBootRun run;
    if (efuse) {
        view->SetStage(STAGE_EFUSE);
        // The secure-boot enable of this key file sets bits of its own cell: a cell that holds
        // them (a run that enabled secure boot and failed later) is no conflict.
        uint8_t also[kEfuseImageSize] = {};
        if (plan.enable && row->enableWrites)
            also[kSecureBootCell] = kSecureBootBits;
        if (WriteEfuse(view, efuseRegister, 0, plan.image, also, kEfuseImageSize) != 1)
            return OP_EFUSE_FAILED;
    }
    if (otp && WriteSecureBoot(*view, *row, &plan.keys, run) != 1)
        return OP_SECURE_BOOT_FAILED;
    if (efuse)
        return EnableWith(*view, *row, plan.enable, run);
    return 1;
}
