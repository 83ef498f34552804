// Results of the image-format readers (VQ2210 and VQ2230 layouts) besides their success values.
// A reader never looks outside the buffer or the block it is given: a length or an offset read
// from an image that points outside gives IMAGE_MALFORMED, a layout that the buffer is too small
// to hold gives IMAGE_OUTSIDE_BUFFER.
#pragma once

enum ImageStatus : int {
    IMAGE_OK = 0,
    IMAGE_NO_FLASH_SIZE = -1,   // no chip tag, or a flash size code that names no size
    IMAGE_NO_INFO_BLOCK = -2,   // no information block where the header says
    IMAGE_NO_RECORD = -3,       // a record the operation needs is missing
    IMAGE_MALFORMED = -4,       // a length or offset read from the image points outside
    IMAGE_OUTSIDE_BUFFER = -5,  // the layout the header names does not fit in the buffer
    IMAGE_NOT_HELD = -6,        // the image buffer does not hold the file to be rewritten
    IMAGE_WRITE_FAILED = -7,    // the image file could not be rewritten (it is left as it was)
};
