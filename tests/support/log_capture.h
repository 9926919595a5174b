#pragma once

// Collects the lines Qt's message log gets while it lives (one at a time per process), so a test
// can read what a component logged; the handler in force before comes back afterwards.

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace testsupport {

class LogCapture {
public:
    LogCapture() {
        current() = this;
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() {
        qInstallMessageHandler(m_previous);
        current() = nullptr;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // "category: message" of every line so far.
    QStringList lines() const {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }
    // The lines of one category.
    QStringList linesOf(const char* category) const {
        QStringList found;
        const QString prefix = QLatin1String(category) + QStringLiteral(": ");
        for (const QString& line : lines()) {
            if (line.startsWith(prefix)) {
                found.append(line.mid(prefix.size()));
            }
        }
        return found;
    }

private:
    static LogCapture*& current() {
        static LogCapture* capture = nullptr;
        return capture;
    }
    static void handle(QtMsgType /*type*/, const QMessageLogContext& context,
                       const QString& message) {
        if (LogCapture* capture = current()) {
            QMutexLocker lock(&capture->m_mutex);
            capture->m_lines.append(
                QLatin1String(context.category != nullptr ? context.category : "default") +
                QStringLiteral(": ") + message);
        }
    }

    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QStringList m_lines;
};

}  // namespace testsupport
