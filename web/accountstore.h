#pragma once

// The web front end's rows: operators, sessions, API tokens and failed sign-ins, on the engine
// of the general database (db/<engine>/40-operators.sql). Every web process works on the same
// rows, so a session made by one is honoured by the others.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

#include <optional>
#include <stdexcept>

namespace web {

class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Session {
    QString operatorCode;
    QByteArray csrf;  // the token the page sends back with every change
    qint64 created = 0;
    qint64 used = 0;
};

struct NewSession {
    QByteArray cookie;  // the cookie's value; only its digest is stored
    Session session;
};

struct TokenInfo {
    QString id;
    QString label;
    qint64 created = 0;
    bool revoked = false;
};

struct NewToken {
    QString id;
    QByteArray text;  // shown once; only its digest is stored
};

struct SessionLimits {
    qint64 idleSeconds = qint64{30} * 60;
    qint64 absoluteSeconds = qint64{12} * 3600;
};

class AccountStore {
public:
    explicit AccountStore(QSqlDatabase& db);

    // Makes the tables when they are missing.
    void prepare();

    // Operators. Each throws StoreError with a reason a person can read.
    void addOperator(const QString& code, const QByteArray& password);
    // An operator who signs in only through a trusted front (no password of its own).
    void addOperatorWithoutPassword(const QString& code);
    // A new password; every session of the operator ends.
    void resetPassword(const QString& code, const QByteArray& password);
    // A disabled operator cannot sign in, and its sessions and tokens stop working.
    void setActive(const QString& code, bool active);
    bool isActive(const QString& code);

    // True when `code` is an active operator and `password` its password. Takes as long for an
    // unknown operator as for a known one.
    bool checkPassword(const QString& code, const QByteArray& password);

    // Sessions. `now` is seconds since 1970.
    NewSession createSession(const QString& code, qint64 now);
    // The live session of `cookie`; an expired one is deleted and nothing returned. Its last
    // use is moved to `now` (written at most once a minute).
    std::optional<Session> findSession(const QByteArray& cookie, qint64 now,
                                       const SessionLimits& limits);
    void deleteSession(const QByteArray& cookie);
    // Deletes every session past its limits; returns how many.
    int deleteExpiredSessions(qint64 now, const SessionLimits& limits);

    // Failed sign-ins: one row per key, kept for `windowSeconds`.
    int failuresSince(const QString& key, qint64 since);
    void recordFailure(const QStringList& keys, qint64 now, qint64 windowSeconds);
    void clearFailures(const QString& key);

    // API tokens.
    NewToken createToken(const QString& code, const QString& label, qint64 now);
    QList<TokenInfo> tokensOf(const QString& code);
    // False when the operator has no such token.
    bool revokeToken(const QString& code, const QString& id);
    // The active operator whose unrevoked token `text` is.
    std::optional<QString> operatorOfToken(const QByteArray& text);

private:
    // For the statements of every request (a token, a session): prepared once on the
    // connection, then run with `values`. The caller reads the rows, then finish()es it, so no
    // engine keeps a read open behind it.
    QSqlQuery& kept(const QString& text, const QVariantList& values, const char* what);
    void release(QSqlQuery& query);

    QSqlDatabase& m_db;
    QString m_dummyHash;  // checked for an unknown operator, so the answer takes as long
    QHash<QString, QSqlQuery> m_kept;
    std::optional<QSqlQuery> m_fresh;  // kept()'s where the engine cannot run a statement again
};

}  // namespace web
