// The self-check of a table of chip-profile rows: what must hold within a row and across the
// rows for the program to reach every row where its properties say it is. Tests run it on the
// program's table and on tables built to break one rule.
#pragma once

#include "engine/chip_profiles.h"

#include <span>
#include <string>
#include <vector>

// Every problem found, each naming its row ("VQ5160 Safe Mode: ..."); empty when the rows hold
// together. Row k is expected to be chip type k.
std::vector<std::string> ChipRowProblems(std::span<const ChipProfile> rows);
