// The command line (app/cli_request.cpp, app/command_line.cpp): any words, parsed, then applied
// to a view as a windowless run would, up to the start of the run. The words name files of the
// run's own folder (app.bin, extra.bin, lic.csv, adj.bin), which is the current folder while they
// are applied.
//
// Input: the settings file (first byte modulo 3: empty, a version-0x100 or a version-0x200
// VQ5120 record whose licence layout is the one of lic.csv), then the words, each ended by a 0x00
// byte (at most 24). The port an accepted parse names is an in-process device for the time of
// the input: no device of the machine is ever opened. Checks: an accepted parse has a chip type,
// a port and absolute paths only, option bits of the options alone (never the program's own) and
// no read-back without bytes; a refused command line leaves "pyxler.ini" and the folder as
// they were and holds no port; an accepted one holds its port and leaves a side-file list with
// its end marker and an image that fits the buffer.
#include "app/pyxler_view.h"
#include "settings/ini_store.h"
#include "settings/settings_record.h"
#include "settings/tlv_list.h"
#include "support/cli_options.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/sim/sim_device.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <unistd.h>

namespace {

CPyxlerView* g_view = nullptr;

std::vector<std::string> Folder()
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(FuzzTempDir()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const std::string& dir = FuzzTempDir();
    std::string image(1000, '\0');
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>(i * 7 + 1);
    FUZZ_CHECK(FuzzWriteFile(dir + "/app.bin", image));
    FUZZ_CHECK(FuzzWriteFile(dir + "/extra.bin", std::string(300, 'a')));
    FUZZ_CHECK(FuzzWriteFile(dir + "/lic.csv", "AGENT_ID,AGENT_TOKEN,SN,TOKEN\r\na,b,c,d\r\n"));
    FUZZ_CHECK(FuzzWriteFile(dir + "/adj.bin", "c"));
    FUZZ_CHECK(FuzzWriteFile(dir + "/" + kIniFileName, ""));
    g_view = new CPyxlerView;
    FUZZ_CHECK(g_view->Create());
    FUZZ_CHECK(g_view->ReadStartupSettings());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    static const char* const kIni[] = {"", "[VQ5120]\r\nver=256\r\n", "[VQ5120]\r\nver=512\r\nmanu=Fyq\r\n"};
    const std::string ini = kIni[in.Byte() % 3];
    std::vector<std::string> words;
    while (in.Left() > 0 && words.size() < 24)
        words.push_back(in.Until('\0'));

    const std::string iniPath = FuzzTempDir() + "/" + kIniFileName;
    FUZZ_CHECK(FuzzWriteFile(iniPath, ini));
    const std::vector<std::string> folder = Folder();

    CliParse parse = ParseCommandLineWords(words, FuzzTempDir());
    ResolveCliChip(parse, false);
    std::unique_ptr<CSimPortName> port;
    if (parse.Accepted()) {
        const CliRequest& r = parse.request;
        FUZZ_CHECK(r.chip >= 0 && !r.port.empty() && r.extraImages.size() <= kExtraImageSlots);
        FUZZ_CHECK((r.OptionBits() & ~kCliGivenOptions) == 0 && (!r.readBack || r.readBack->length > 0));
        for (const auto& file : {r.image, r.licence, r.calibration})
            FUZZ_CHECK(!file || file->path.front() == '/');
        port = std::make_unique<CSimPortName>(r.port, std::make_shared<CSimDevice>(nullptr));
    } else {
        FUZZ_CHECK(!parse.reason.empty());
    }

    // The run's folder is the current one while the words are applied (libFuzzer's own paths
    // stay relative to the folder it was started in).
    CPyxlerView& view = *g_view;
    const std::string old = std::filesystem::current_path().string();
    FUZZ_CHECK(chdir(FuzzTempDir().c_str()) == 0);
    const int result = view.ApplyCommandLine(words);
    FUZZ_CHECK(chdir(old.c_str()) == 0);
    FUZZ_CHECK(parse.Accepted() || result == parse.code);
    FUZZ_CHECK(view.m_port.IsOpen() == (result >= 1));
    view.CloseMainPort();
    if (result < 1) {
        FUZZ_CHECK(FuzzReadFile(iniPath) == ini);
        FUZZ_CHECK(Folder() == folder);
        return 0;
    }
    const SettingsRecord& record = *view.GetSettings();
    if (record.ver == kSettingsVer200)
        FUZZ_CHECK(TlvListEnd(record) != 0);
    if ((record.progFlag & PF_MAIN_BIN) && view.m_strDumpFile.empty() && FindTlv(record, TLV_IMAGE_FILE))
        FUZZ_CHECK(record.fileLen <= view.m_nImageBufSize);
    return 0;
}
