#include "engine/view_core.h"

#include "platform/erased_memory.h"

#include "settings/settings_record.h"
#include "support/log_console.h"

#include <cstdlib>

CViewCore::CViewCore() = default;

CViewCore::~CViewCore()
{
    StopThreads();
    FreeBuffers();
}

void CViewCore::StopThreads()
{
    // A worker or the scanner still running is asked to stop before it is waited for.
    m_nStop = 1;
    m_nScanStop = 1;
    m_form.Loop().Shutdown();
    m_hWorker.Join();
    m_hScanReader.Join();
    m_hScanWriter.Join();
}

bool CViewCore::AllocateBuffers(uint32_t imageBufSize, uint32_t readBufSize)
{
    FreeBuffers();
    void* record = std::calloc(1, sizeof(SettingsRecord));
    // The image buffer reads 0xFF without a page touched: a run uses only the pages its image
    // fills and its worker reads.
    uint8_t* image = ErasedAlloc(imageBufSize);
    auto* readBack = static_cast<uint8_t*>(std::malloc(readBufSize ? readBufSize : 1));
    if (!record || !image || !readBack) {
        std::free(record);
        ErasedFree(image);
        std::free(readBack);
        return false;
    }
    m_pSettings = static_cast<SettingsRecord*>(record);
    m_pImageBuf = image;
    m_nImageBufSize = imageBufSize;
    m_pReadBuf = readBack;
    m_nReadBufSize = readBufSize;
    return true;
}

void CViewCore::FreeBuffers()
{
    std::free(m_pSettings);
    ErasedFree(m_pImageBuf);
    std::free(m_pReadBuf);
    m_pSettings = nullptr;
    m_pImageBuf = nullptr;
    m_pReadBuf = nullptr;
    m_nImageBufSize = 0;
    m_nReadBufSize = 0;
}

void CViewCore::ConsolePrint(const std::string& text) const
{
    ConsolePrintLine(text, m_bGuiMode != 0, m_nCliOptions);
}
