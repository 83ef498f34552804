// The two USB HID interfaces of the USB-Boot download, from [USBsetting], and the station's own
// USB port.
#include "engine/usb_target.h"
#include "engine/view_core.h"
#include "settings/ini_store.h"
#include "support/numbers.h"

namespace {

constexpr const char* kUsbSection = "USBsetting";

uint32_t UsbValue(const char* key, const char* defaultText)
{
    return static_cast<uint32_t>(ParseInt64(GetIniString(kUsbSection, key, defaultText)));
}

} // namespace

void CViewCore::LoadUsbSettings()
{
    m_nAppVid = UsbValue("appVid", "0x0416");
    m_nAppPid = UsbValue("appPid", "0x0602");
    m_nAppIntf = UsbValue("appIntfNo", "3");
    m_nBootVid = UsbValue("bootVid", "0x10c4");
    m_nBootPid = UsbValue("bootPid", "0x0033");
    m_nBootIntf = UsbValue("bootIntfNo", "0");
    m_strUsbPort = StationUsbPort();
}
