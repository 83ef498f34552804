// The form's image file: choosing it ("Browse...", F5) with the chip-tag check, and the VQ2210
// "Device Name Save As", which writes the image with an information sector of the form's ID and
// name to a new file.
#include "app/pyxler_view.h"

#include "engine/chip_profiles.h"
#include "platform/ui/message_box.h"
#include "settings/side_files.h"
#include "settings/ini_keys.h"
#include "settings/image_status.h"
#include "settings/ini_store.h"
#include "settings/record_form.h"
#include "settings/settings_record.h"
#include "settings/vq2210_image.h"
#include "support/bytebuf.h"
#include "support/files.h"
#include "support/shell_dialogs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

constexpr int kOpenDialog = 1;
constexpr int kSaveDialog = 0;
constexpr int kStartInHomeFolder = 0;
constexpr int kStartWhereTheDialogPlacesIt = 1;
constexpr uint32_t kChipTagSize = 8;
constexpr uint8_t kErasedByte = 0xFF;
constexpr size_t kInfoIdentitySize = kDeviceIdSize + kDevNameSize;  // ID then name, 38 bytes

// A box in the UI language: English in a "Warning" box in US English, Chinese in the plain box.
int TellInLanguage(bool chinese, const std::string& chineseText, const std::string& englishText,
                   unsigned buttons = UI_MB_OK)
{
    if (chinese)
        return UiMessageBox(chineseText, "", buttons);
    return UiMessageBox(englishText, "Warning", buttons, kUiLanguageUsEnglish);
}

// The chip tag of an image file: the text of the 8 bytes at 0x110 up to the first NUL. Empty for
// a file too short to hold them ("no tag"); false when the file cannot be read.
bool ReadChipTag(const std::string& path, std::string& tag)
{
    uint32_t length = kChipTagOffset2210 + kChipTagSize;
    CByteBuf head(ReadFileAlloc(&length, path));
    if (!head)
        return false;
    tag.clear();
    if (length < kChipTagOffset2210 + kChipTagSize)
        return true;
    const auto* bytes = reinterpret_cast<const char*>(head.Get() + kChipTagOffset2210);
    tag.assign(bytes, strnlen(bytes, kChipTagSize));
    return true;
}

// Whether two paths name the same file (also through links or "..").
bool SameFile(const std::string& a, const std::string& b)
{
    if (a.empty() || b.empty())
        return false;
    std::error_code ec;
    if (std::filesystem::equivalent(a, b, ec))
        return true;
    const auto ca = std::filesystem::weakly_canonical(a, ec);
    const auto cb = std::filesystem::weakly_canonical(b, ec);
    return !ec && ca == cb;
}

// The information base of "Device Name Save As" by the image's flash size code.
uint32_t SaveAsInfoBase2210(uint8_t sizeCode)
{
    switch (sizeCode) {
    case 1: return 0x7D000;
    case 2: return 0x1FD000;
    default: return 0xFD000;
    }
}

// The chip tag as the question shows it: its text when every byte is printable ASCII (a chip
// type's name), else its bytes in hex ("0xF3 0x77 ..."): a file without a tag holds code there.
std::string ChipTagText(const std::string& tag)
{
    if (std::all_of(tag.begin(), tag.end(), [](char c) { return c >= ' ' && c <= '~'; }))
        return tag;
    std::string text;
    for (const char c : tag) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%s0x%02X", text.empty() ? "" : " ", static_cast<unsigned char>(c));
        text += hex;
    }
    return text;
}

}  // namespace

void CPyxlerView::OnBtnBrowse()
{
    // The worker reads the record and the image buffer that a new image would replace.
    if (RefuseWhileRunning())
        return;
    const int chip = m_form.GetCurSel(IDC_CHIP_COMBO);
    const ChipProfile& profile = ChipProfileOf(chip);
    const std::string current = m_form.GetText(IDC_IMAGE_PATH);

    std::string path;
    std::string extensions = profile.imageExtension ? profile.imageExtension : "bin";
    const int start = IsFileExist(current) ? kStartWhereTheDialogPlacesIt : kStartInHomeFolder;
    if (SelectFileDialog(path, extensions, kOpenDialog, nullptr, start) != 1)
        return;

    std::string tag;
    const std::string chipText = m_form.GetText(IDC_CHIP_COMBO);
    if (!profile.noImageChipTag && ReadChipTag(path, tag) && chipText.find(tag) == std::string::npos) {
        const std::string shown = ChipTagText(tag);
        const int answer = m_bChinese
            ? UiMessageBox("当前的芯片类型是 : " + chipText + ",但是bin 文件的类型是 : " + shown + "\r\n请问是否继续执行? ", "", UI_MB_YESNO)
            : UiMessageBox("Current chip_type is : " + chipText + ",but bin type is : " + shown + "\r\ndo you want to continue? ", "", UI_MB_YESNO);
        if (answer != UI_IDYES) {
            ShowLoadedImagePath();
            return;
        }
    }

    if (LoadBinFile(path) == 0) {
        const std::string text = "Current file : " + path + " isn`t exist or be occupied";
        TellInLanguage(m_bChinese != 0, text, text, UI_MB_OKCANCEL);
        // The failed load emptied the image buffer: the chip type's image goes back into it, so
        // that the buffer and the unchanged record agree.
        LoadChipSettings(chip, m_pSettings);
        return;
    }
    if (profile.idInImage)
        m_bTakeIdFromImage = 1;
    WriteIniString(chipText, kIniKeyImageFile, path);
    // The new image, and this window's side files (another window may have chosen others since).
    SideFilePaths own = m_pSettings ? SideFilesOfRecord(*m_pSettings) : SideFilePaths();
    own.image = path;
    LoadChipSettings(chip, m_pSettings, &own);
    RefreshUiFromRecord();
}

void CPyxlerView::ShowLoadedImagePath()
{
    // The image the record names is the one loaded, with its length and CRC, and the one Program
    // takes: the path box shows it, whatever was typed into it.
    const std::string loaded = m_pSettings ? RecordImagePath(*m_pSettings) : "";
    if (m_form.GetText(IDC_IMAGE_PATH) != loaded)
        m_form.SetText(IDC_IMAGE_PATH, loaded);
}

bool CPyxlerView::OnBtnSaveDisplayName()
{
    const ChipProfile& profile = ChipProfileOf(m_form.GetCurSel(IDC_CHIP_COMBO));
    if (!profile.idInImage || profile.transport == ChipTransport::SdCard || !m_pSettings)
        return false;
    const bool chinese = m_bChinese != 0;
    const std::string image = m_form.GetText(IDC_IMAGE_PATH);
    if (image.empty()) {
        TellInLanguage(chinese, "请先选择输入文件", "please select file first");
        return false;
    }
    std::string target;
    std::string extensions = "bin";
    if (SelectFileDialog(target, extensions, kSaveDialog, nullptr, kStartWhereTheDialogPlacesIt) != 1) {
        TellInLanguage(chinese, "请选择输出文件", "please select a file to save data");
        return false;
    }
    // Replacing the loaded image would cut it at its information base.
    if (SameFile(target, image) || SameFile(target, m_strImageFile)) {
        TellInLanguage(chinese, "输出文件不能是当前的烧录文件: " + target,
                       "The output file must not be the loaded image file: " + target);
        return false;
    }
    Layout2210 layout;
    const bool held = !m_strImageFile.empty() && SameFile(image, m_strImageFile);
    if (!held || GetLayout2210(m_pImageBuf, m_nImageBufSize, layout) != IMAGE_OK) {
        TellInLanguage(chinese, "烧录文件 " + image + " 没有被载入", "The image file " + image + " is not loaded");
        return false;
    }
    const uint32_t base = SaveAsInfoBase2210(layout.sizeCode);
    if (base > m_nImageBufSize) {
        TellInLanguage(chinese, "烧录缓冲区太小, 无法保存", "The image buffer does not reach the information base; nothing was saved");
        return false;
    }
    CollectUiParams();

    std::vector<uint8_t> file(static_cast<size_t>(base) + kInfoSector2210, kErasedByte);
    std::copy_n(m_pImageBuf, base, file.begin());
    uint8_t* info = file.data() + base;
    GetDeviceId(*m_pSettings, info);
    std::memcpy(info + kDeviceIdSize, m_pSettings->devName, kDevNameSize);
    static_assert(kInfoIdentitySize == 38);

    std::string why;
    if (!WriteBufferToFile(file.data(), static_cast<uint32_t>(file.size()), target, kWriteReplace, &why)) {
        TellInLanguage(chinese, "文件 " + target + " 写入失败: " + why,
                       "The file " + target + " could not be written: " + why);
        return false;
    }
    TellInLanguage(chinese, "操作成功", "OK");
    return true;
}
