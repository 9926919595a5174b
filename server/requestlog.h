#pragma once

namespace server {

// Sends every Qt log message (QLoggingCategory, qWarning...) through a writer thread to stderr,
// formatted by the message pattern: a request never waits for the terminal or the log file.
// The pattern is QT_MESSAGE_PATTERN when set, else a UTC time stamp and the message.
class AsyncLog {
public:
    AsyncLog();
    ~AsyncLog();  // writes what is left
    AsyncLog(const AsyncLog&) = delete;
    AsyncLog& operator=(const AsyncLog&) = delete;
};

}  // namespace server
