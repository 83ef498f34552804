// Captures what the program prints to its console stream for one scope.
#pragma once

#include "support/log_console.h"

#include <cstdio>
#include <cstdlib>
#include <string>

// Redirects the console stream into a growing memory buffer while the object lives, then resets
// the stream before closing it.
class ConsoleCapture {
public:
    ConsoleCapture() : m_stream(open_memstream(&m_buf, &m_len)) { SetConsoleStream(m_stream); }
    ~ConsoleCapture()
    {
        SetConsoleStream(nullptr);
        std::fclose(m_stream);
        std::free(m_buf);
    }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    std::string Text() const
    {
        // The buffer pointer and length are only up to date after a flush.
        std::fflush(m_stream);
        return std::string(m_buf, m_len);
    }

private:
    // Must stay declared before the stream, whose opening fills both fields.
    char* m_buf = nullptr;
    size_t m_len = 0;
    FILE* m_stream;
};
