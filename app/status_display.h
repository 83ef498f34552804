// What the status display shows for one moment of an operation: the text of the status edit
// (1102), the result picture and whether the progress bar follows the progress value.
#pragma once

#include <cstdint>
#include <string>

struct StatusInputs {
    uint32_t stage = 0;      // OpStage; 19 finished
    uint32_t curAddr = 0;    // progress value (address or count)
    int32_t result = 1;      // OpResult: 1 running or success
    double seconds = 0;      // elapsed time of the operation's stopwatch
    uint32_t baud = 0;       // the working baud rate (shown as the speed)
    uint32_t flashId = 0;    // JEDEC id the run read, 0 when none
    bool chinese = false;
};

struct StatusDisplay {
    std::string text;
    int picture = 0;             // SetResultBitmap value: 1 success, -1 failure, 0 leave as it is
    bool movesProgress = false;  // stages 4, 5 and 10 move the progress bar to curAddr
};

// Head ("Flash ID:" line and the time line, or the reading time line alone at stage 10), then the
// stage text (with the progress value at stages 4, 5 and 10, "FAILED" appended when the result
// is not 1), or at stage 19 "Download Success" / "Download FAILED". A stage beyond the text table
// shows no stage text.
StatusDisplay DescribeStatus(const StatusInputs& in);
