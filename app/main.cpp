// pyxler: programs firmware and per-device data into the target chips through their boot loader.
#include <cstdio>

int main(int argc, char** argv)
{
    (void)argv;
    if (argc < 3) {
        std::fprintf(stderr, "pyxler V1.7.5: the window is not available in this build; "
                             "run with command-line options.\n");
        return 1;
    }
    std::fprintf(stderr, "pyxler: command-line mode is not available in this build yet.\n");
    return 1;
}
