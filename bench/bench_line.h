// What the benchmarks against the timed simulated target share: the rates, the 8 MiB flash part
// they run on, the time a number of bytes takes on the line, and a settings folder of their own.
#pragma once

#include "settings/ini_store.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

constexpr uint32_t kBenchWorkingRate = 2000000;
constexpr uint32_t kBenchBootRate = 115200;
constexpr uint32_t kBenchStartAddress = 0x11000;
constexpr uint32_t kBenchFlashSize = 8u << 20;
constexpr uint32_t kBenchFlashId8MiB = 0x1765C8;  // an 8 MiB part of the flash table
constexpr uint32_t kBenchMiB = 1u << 20;
constexpr double kBenchNsPerSecond = 1e9;
// The aim of the programming and read-back benchmarks: a phase's rate as a share of the model's
// floor for the commands it sent; a run below it fails the benchmark.
constexpr double kBenchAimPercent = 95.0;

// The time bytes take on the line at baud: 10 bits a byte (start, 8 data, stop).
constexpr int64_t TransferNs(uint32_t bytes, uint32_t baud)
{
    return static_cast<int64_t>(bytes) * 10 * 1'000'000'000 / baud;
}

// Makes a temporary folder and points "pyxler.ini" into it, so that a run's settings stay out of
// the real file; the folder's path, or an empty text when none can be made.
inline std::string MakeBenchSettingsFolder()
{
    std::string dir = (std::filesystem::temp_directory_path() / "pyxler-bench-XXXXXX").string();
    if (!mkdtemp(dir.data()))
        return "";
    setenv(kIniPathVariable, (dir + "/pyxler.ini").c_str(), 1);
    return dir;
}
