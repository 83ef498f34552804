// The eFuse buttons of the form: read the eFuse (1097) and make the encrypted eFuse images (1089).
#include "app/pyxler_view.h"

#include "engine/efuse_read.h"
#include "engine/image_cipher.h"
#include "engine/security_constants.h"
#include "platform/ui/message_box.h"
#include "support/bytebuf.h"
#include "support/files.h"
#include "support/shell_dialogs.h"

#include <string>

namespace {

constexpr int kOpenDialog = 1;
constexpr int kStartInHomeFolder = 0;
constexpr const char* kCipherChipTag = "VQ2280";

}  // namespace

// Holding a worker handle is not enough: a worker that has ended but whose handle is still held
// does not count as running, so the next operation can start without the handle being dropped
// first.
bool CPyxlerView::OperationRunning() const
{
    return m_hWorker.IsHeld() && !m_hWorker.HasEnded();
}

void CPyxlerView::OnBtnReadEfuse()
{
    if (OperationRunning()) {
        UiMessageBox(m_bChinese ? "操作进行中，请稍后再读efuse" : "An operation is running: read the eFuse when it has ended.",
                     "");
        return;
    }
    // From here the operation's chip type is claimed. A return that starts no worker must release
    // it again, as the branch for chips without an eFuse does; m_nRunChip is read only after the
    // claim succeeds.
    if (!TryTakeOperationChipType())
        return;  // a scanned-ID write holds the device
    // Cleared before the worker starts, so that a stop request left from an earlier run does not
    // carry over into this one.
    m_nStop = 0;
    const int chip = m_nRunChip;
    const ChipProfile& profile = ChipProfileOf(chip);
    if (!security::FindSecurityChip(chip)) {
        ReleaseOperationChipType();
        UiMessageBox(std::string(profile.Name(m_bChinese != 0)) + (m_bChinese ? ": 没有efuse" : ": this chip type has no eFuse"),
                     "");
        return;
    }
    // The read shows the cells in the status edit itself.
    m_bStatusByRun = 1;
    RunWorker(profile, OperationKind::ReadBack, _Thread_read_efuse, false);
}

// Works in the calling thread and needs no device. The key path is checked before the file dialog
// opens, so a missing key costs the user no file choice; cancelling the dialog ends the handler
// without a message.
void CPyxlerView::OnBtnGenEfuseEncryptFile()
{
    const std::string keyPath = m_form.GetText(IDC_EFUSE_KEY_PATH);
    if (keyPath.empty()) {
        UiMessageBox("请先输入加密key文件!", "");
        return;
    }
    if (!IsFileExist(keyPath)) {
        UiMessageBox("加密key文件不存在!", "");
        return;
    }
    std::string imagePath;
    std::string extensions = "bin";
    if (SelectFileDialog(imagePath, extensions, kOpenDialog, nullptr, kStartInHomeFolder) != 1)
        return;
    encrypt cipher;
    std::string reason;
    // The key file is parsed before the image is read; a key that is refused shows its reason and
    // leaves no image buffer to free.
    if (!CipherFromKeyFile(keyPath, cipher, &reason)) {
        UiMessageBox(reason, "");
        return;
    }
    uint32_t length = 0;
    CByteBuf image(ReadFileAlloc(&length, imagePath));
    if (!image.Get()) {
        UiMessageBox("Cannot read " + imagePath + ".", "");
        return;
    }
    if (WriteEfuseEncryptFiles(imagePath, image.Get(), length, cipher, kCipherChipTag) == 1)
        UiMessageBox("操作成功", "");
}

void CPyxlerView::BindEfuseButtons()
{
    m_form.OnNotify(IDC_BTN_READ_EFUSE, UI_BN_CLICKED, [this] { OnBtnReadEfuse(); });
    m_form.OnNotify(IDC_BTN_GEN_EFUSE_ENCRYPT, UI_BN_CLICKED, [this] { OnBtnGenEfuseEncryptFile(); });
}
