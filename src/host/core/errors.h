#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// The silent abort: ends the operation in progress. It passes through every handler and component;
// only the outermost Qt boundary (host::guarded) swallows it, without a word.
class EAbort : public std::exception {
public:
    const char* what() const noexcept override { return "Operation aborted"; }
};

// A failure with a text a person can read. Shown by the outermost Qt boundary.
class HostError : public std::exception {
public:
    explicit HostError(QString message)
        : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// A failure of the application server or of the link to it.
class RemoteError : public HostError {
public:
    RemoteError(QString message, int code = 0) : HostError(std::move(message)), m_code(code) {}
    int code() const { return m_code; }

private:
    int m_code;
};

// A failure of the database.
class DatabaseError : public HostError {
public:
    using HostError::HostError;
};

// The text of any exception for a person: HostError's message, else what().
QString exceptionText(const std::exception& e);
