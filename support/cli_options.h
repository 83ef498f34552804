// CliOption: the option bits of a command-line run (-e), held in the view's m_nCliOptions.
#pragma once

#include <cstdint>

enum CliOption : uint32_t {
    CLI_CS_FLAG = 0x1,        // unprotect the flash before and protect it after a VQ5120 run
    CLI_REBOOT = 0x2,         // reboot the target at the end of the run
    CLI_UPDATE_BOOT = 0x4,    // the VQ5120 workers also rewrite the boot region
    CLI_CONSOLE = 0x8,        // progress and result lines are printed
    CLI_EARLY_RELEASE = 0x10, // leave the start-up queue as soon as the command line is read
    CLI_LINE_END_CR = 0x20,   // console lines end with "\r" instead of "\r\n"
    CLI_EXIT_DELAY = 0x40,    // wait the -T seconds before closing
    CLI_CHANNEL = 0x80,       // the result line carries the -C channel
    CLI_EXTRA_IMAGES = 0x100, // set by the parser when /f gave extra images
};

// The bits an -e word may give: one per option. Any other bit (0x100, the program's own, among
// them) is ignored, never taken as one of the program's own flags.
constexpr uint32_t kCliGivenOptions = CLI_CS_FLAG | CLI_REBOOT | CLI_UPDATE_BOOT | CLI_CONSOLE | CLI_EARLY_RELEASE |
                                      CLI_LINE_END_CR | CLI_EXIT_DELAY | CLI_CHANNEL;
