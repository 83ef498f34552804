/*
 * Keeps the program's change notes as constant text blocks and shows them in a dialog. The
 * constructor creates the controls from the template, and OnInitDialog then fills the icon and the
 * history field, so the controls exist before anything is set on them.
 */
#include "app/about_box.h"

#include "app/form_template.h"
#include "res/dialog_template.h"
#include "res/resource_ids.h"

// Adjacent literals merge into one entry, and only the comma after a block ends it. A forgotten
// comma, or a kVersionHistoryCount larger than the number of blocks, leaves a null pointer at the
// end, which the joining loop would read as a string.
const char* const g_versionHistory[kVersionHistoryCount] = {
    "Time: 2021-12-14.\r\n"
    "\t1. Add:\r\n"
    "\t\t1) VQ5190 programming mode.\r\n",
    "Time: 2021-11-24.\r\n"
    "\t1. Add:\r\n"
    "\t\t1) The read voltage is raised before a flash maker's parts are programmed.\r\n"
    "\t2. Modification:\r\n"
    "\t\t1) The read-back dump file is placed beside the chosen image file.\r\n",
    "Time: 2021-11-09.\r\n"
    "\t1. Add:\r\n"
    "\t\t1) VQ5180 with a flash maker's 8M part.\r\n",
    "Time: 2021-10-29.\r\n"
    "\t1. Add:\r\n"
    "\t\t1) Safe mode for VQ5160.\r\n",
    "Time: 2021-10-16.\r\n"
    "\t1. Add:\r\n"
    "\t\t1) DeviceID check of VQ5160 mass production.\r\n"
    "\t\t2) Check of the eFuse key file.\r\n"
    "\t2. Modification:\r\n"
    "\t\t1) Security boot is controlled apart from eFuse.\r\n",
    "Time: 2021-10-11.\r\n"
    "\t1. Add:\r\n"
    "\t\t1) VQ5160 security boot.\r\n"
    "\t2. Modification:\r\n"
    "\t\t1) The serial download of VQ5120N with one flash maker's parts.\r\n"
    "\t\t2) eFuse programming when the key file is missing or empty.\r\n",
    "Time: 2020-08-14.\r\n"
    "\t1. Add:\r\n"
    "\t\t1) Command-line options for VQ5120: one process at a time, debug output, single-line "
    "output, second boot stage.\r\n",
    "Time: 2020-08-03.\r\n"
    "\t1. Add:\r\n"
    "\t\t1) The base version: command-line programming over the serial port; the form with USB and "
    "serial upgrade and the SD cards of offline writers; loading offline-writer files into the "
    "VQ5120 offline writer over the serial port; mutual exclusion of instances.\r\n",
};

std::string VersionHistoryText()
{
    std::string text;
    // No separator is added here, because each entry already ends with its own "\r\n".
    for (const char* entry : g_versionHistory)
        text += entry;
    return text;
}

CAboutDlg::CAboutDlg()
{
    CreateFormControls(Form(), AboutTemplate());
}

bool CAboutDlg::OnInitDialog()
{
    Form().SetPicture(IDC_ABOUT_ICON, IDR_MAINFRAME);
    Form().SetText(IDC_ABOUT_HISTORY, VersionHistoryText());
    return true;
}
