// The leak checker of the sanitizer build reads these suppressions: libraries that Qt's platform
// plugins load keep allocations of their own until the process ends (fontconfig's font cache,
// the D-Bus connection of the xcb platform); none is ours.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n";
}
