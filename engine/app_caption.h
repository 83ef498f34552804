// The caption of the program's own message boxes (those that name no caption of their own).
#pragma once

constexpr const char* kAppCaption = "Pyxler";
