#pragma once

#include <QByteArrayView>
#include <QLoggingCategory>

namespace server {

// Sends every Qt log message (QLoggingCategory, qWarning...) through a writer thread to stderr,
// formatted by the message pattern: a request never waits for the terminal or the log file.
// The pattern is QT_MESSAGE_PATTERN when set; else each line is the time in UTC with its offset
// and the message, or, when stderr is the journal (JOURNAL_STREAM), the message after a syslog
// priority prefix ("<6>", "<4>", ...) that journald reads.
class AsyncLog {
public:
    AsyncLog();
    ~AsyncLog();  // writes what is left
    AsyncLog(const AsyncLog&) = delete;
    AsyncLog& operator=(const AsyncLog&) = delete;
};

// What starts a line of level `type` written straight to stderr (start-up errors, before the
// log runs): the UTC time stamp, or the journal's priority prefix.
QByteArray logLead(QtMsgType type);

// One line of `category` at info level (UTF-8, no line end). With the AsyncLog's own pattern it
// is time-stamped and queued here, without a QDebug stream or Qt's message formatting (one lock
// for all threads); else it goes through Qt's logging like any message.
void logLine(const QLoggingCategory& category, QByteArrayView text);

}  // namespace server
