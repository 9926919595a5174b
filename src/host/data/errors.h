#pragma once

#include "pla90100data_export.h"

#include <QByteArray>
#include <QString>

#include <exception>

// The silent abort: ends the operation in progress. It passes through every handler and component;
// only the outermost Qt boundary (host::guarded) swallows it, without a word.
// Each class has its destructor in the host library, so its type information lives there once and
// a catch in the package or a host matches what the framework throws.
class PLA90100DATA_EXPORT EAbort : public std::exception {
public:
    ~EAbort() override;
    const char* what() const noexcept override { return "Operation aborted"; }
};

// A failure with a text a person can read. Shown by the outermost Qt boundary. It owns its text
// and is defined in the host library, so it outlives the package that threw it (a literal's text
// lives in the package's image, gone once the package is unloaded).
class PLA90100DATA_EXPORT HostError : public std::exception {
public:
    explicit HostError(const QString& message);
    ~HostError() override;
    HostError(const HostError&) = default;
    HostError& operator=(const HostError&) = default;
    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// A failure of the application server or of the link to it.
class PLA90100DATA_EXPORT RemoteError : public HostError {
public:
    RemoteError(const QString& message, int code = 0) : HostError(message), m_code(code) {}
    ~RemoteError() override;
    RemoteError(const RemoteError&) = default;
    RemoteError& operator=(const RemoteError&) = default;
    int code() const { return m_code; }

private:
    int m_code;
};

// A failure of the database.
class PLA90100DATA_EXPORT DatabaseError : public HostError {
public:
    using HostError::HostError;
    ~DatabaseError() override;
    DatabaseError(const DatabaseError&) = default;
    DatabaseError& operator=(const DatabaseError&) = default;
};

// The text of any exception for a person: HostError's message, else what().
PLA90100DATA_EXPORT QString exceptionText(const std::exception& e);
