/*
 * Performs one eFuse read from bus capture to closing message: the chip type's row supplies the
 * controller register, the cells land in a local array, and their formatted text goes to the
 * view's report. After a successful capture, both outcomes pass through FinishOperation before the
 * message, so the port has been dealt with by the time the user is told.
 */
#include "engine/efuse_read.h"

#include "engine/bus_acquire.h"
#include "engine/efuse.h"
#include "engine/op_result.h"
#include "engine/security_constants.h"
#include "engine/view_core.h"
#include "platform/ui/message_box.h"

#include <cstdio>

namespace {

// The closing report of the read, in the UI language.
void Report(const CViewCore& view, const char* chinese, const char* english)
{
    view.Report().Notice(view.m_bChinese ? UiMessageBoxRequest{chinese, "", UI_MB_OK, 0}
                                         : UiMessageBoxRequest{english, "Warning", UI_MB_OKCANCEL, kUiLanguageUsEnglish});
}

}  // namespace

std::string FormatEfuseBytes(const uint8_t* bytes, uint32_t count)
{
    std::string text;
    for (uint32_t i = 0; i < count; ++i) {
        char cell[8];
        std::snprintf(cell, sizeof cell, "0x%.2x ", bytes[i]);
        text += cell;
        if (i % 8 == 7)
            text += "\r\n";
    }
    return text;
}

void _Thread_read_efuse(CViewCore* view)
{
    view->m_nResult = OP_SUCCESS;
    view->SetStage(STAGE_CAPTURE_BUS);
    if (GrabBus(*view, kEfuseReadGrabTimeout) != 1) {
        Report(*view, "抢总线失败", "Failed to grab the bus");
        return;
    }
    view->SetStage(STAGE_EFUSE);
    const security::SecurityChipRow* row = security::FindSecurityChip(view->GetOperationChipType());
    uint8_t bytes[security::kEfuseImageSize] = {};
    // A chip type without a row gives EFUSE_BAD_RANGE here without touching the port, and ends
    // like a failed read.
    const int read = row ? ReadEfuse(view, security::ChipControlRegister(*row), 0, bytes, sizeof bytes)
                         : static_cast<int>(EFUSE_BAD_RANGE);
    if (read != 1) {
        view->FinishOperation(OP_EFUSE_FAILED, __func__, __LINE__);
        Report(*view, "读efuse失败", "Failed to read efuse");
        return;
    }
    view->Report().Status(FormatEfuseBytes(bytes, sizeof bytes));
    // Must precede FinishOperation, whose port restore depends on the stage; the failed read above
    // leaves STAGE_EFUSE for that reason.
    view->SetStage(STAGE_FINISHED);
    view->FinishOperation(OP_SUCCESS, __func__, __LINE__);
    Report(*view, "读efusec成功", "read efusec successfully");
}
