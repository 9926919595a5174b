/*
 * Turns sign-in, session and token requests into SQL on one borrowed connection and reports failed
 * statements as StoreError. One-off statements go through run(), which gives the caller its own
 * query; the lookups of a presented cookie or token go through kept(), which reuses prepared
 * statements, and must be paired with release(). Cookies and tokens are random text whose digest
 * alone is stored, so a lookup digests what was presented and searches for that. Changes that need
 * several statements share one inTransaction(). The tables must exist, which prepare() sees to,
 * before the other calls work.
 */
#include "accountstore.h"

#include "secrets.h"
#include "sql/dbsetup.h"
#include "sql/engine.h"

#include <QRegularExpression>
#include <QScopeGuard>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace web {

namespace {

// The one table prepare() looks for; finding it counts as having the whole "40-" script applied.
const QString kOperatorsTable = QStringLiteral("OPERADORWEB");
// Spares a write on each request of a busy session. With a use stored at 1000, a request at 1059
// writes nothing and one at 1060 stores 1060, so idle time is counted from a moment up to 59
// seconds before the real last use.
constexpr qint64 kTouchEverySeconds = 60;

// Engines differ in the case they report for unquoted names, hence the case-insensitive search.
bool hasTable(const QSqlDatabase& db, const QString& table) {
    return db.tables().contains(table, Qt::CaseInsensitive);
}

// Runs `text` with `values` bound in order; the query is read by the caller and then dropped, so
// no engine keeps a transaction open behind it.
QSqlQuery run(QSqlDatabase& db, const QString& text, const QVariantList& values, const char* what) {
    QSqlQuery query(db);
    // Rows are read once, in order, so the driver need not cache them for going back.
    query.setForwardOnly(true);
    if (!query.prepare(text)) {
        throw StoreError(std::string(what) + ": " + sql::reasonOf(query.lastError()).toStdString());
    }
    for (const QVariant& value : values) {
        query.addBindValue(value);
    }
    if (!query.exec()) {
        throw StoreError(std::string(what) + ": " + sql::reasonOf(query.lastError()).toStdString());
    }
    return query;
}

// Letters are ASCII only. "maria.silva" passes; "ana maria" is refused for its space, and an empty
// code for its length.
void checkCode(const QString& code) {
    static const QRegularExpression kForm(QStringLiteral("^[A-Za-z0-9._@-]{1,20}$"));
    if (!kForm.match(code).hasMatch()) {
        throw StoreError(
            "an operator's code has 1 to 20 letters, digits or the characters . _ @ -");
    }
}

// The minimum counts decoded UTF-16 units and the maximum counts raw bytes, so an "é" adds one to
// the first and two to the second.
void checkPasswordForm(const QByteArray& password) {
    if (QString::fromUtf8(password).size() < kMinPasswordLength) {
        throw StoreError("a password has at least " + std::to_string(kMinPasswordLength) +
                         " characters");
    }
    if (password.size() > 1024) {
        throw StoreError("a password has at most 1024 bytes");
    }
}

// Several statements as one change.
template <typename Work>
void inTransaction(QSqlDatabase& db, Work&& work) {
    if (!db.transaction()) {
        throw StoreError("cannot start a transaction: " +
                         sql::reasonOf(db.lastError()).toStdString());
    }
    // Covers both an exception from work() and a failed commit; only a successful commit dismisses
    // it. A StoreError thrown inside work() therefore undoes the statements before it and still
    // reaches the caller.
    auto rollback = qScopeGuard([&db] { db.rollback(); });
    work();
    if (!db.commit()) {
        throw StoreError("cannot commit: " + sql::reasonOf(db.lastError()).toStdString());
    }
    rollback.dismiss();
}

}  // namespace

// The reference points into m_kept or m_fresh, and another kept() call may move or replace what it
// refers to. Read the rows and release() the query before calling this again.
QSqlQuery& AccountStore::kept(const QString& text, const QVariantList& values, const char* what) {
    // An engine whose prepared statement cannot run again (its old snapshot): afresh each time.
    if (!sql::traitsOf(m_db).rerunsPreparedStatements) {
        // Stored in a member so that a reference can be returned on this path too.
        m_fresh.emplace(run(m_db, text, values, what));
        return *m_fresh;
    }
    // At most two rounds. If a stored statement fails, round 0 drops it and round 1 prepares and
    // runs a new one; a second failure throws. A failed prepare throws at once, without another
    // round.
    for (int attempt = 0;; ++attempt) {
        auto found = m_kept.find(text);
        if (found == m_kept.end()) {
            QSqlQuery query(m_db);
            query.setForwardOnly(true);
            if (!query.prepare(text)) {
                throw StoreError(std::string(what) + ": " +
                                 sql::reasonOf(query.lastError()).toStdString());
            }
            found = m_kept.emplace(text, std::move(query));
        }
        QSqlQuery& query = *found;
        for (int i = 0; i < values.size(); ++i) {
            // Binding by position replaces the values left from the previous run.
            query.bindValue(i, values[i]);
        }
        if (query.exec()) {
            return query;
        }
        // Copied out first, because the erase below destroys the query that holds the error.
        const QString reason = sql::reasonOf(query.lastError());
        // Prepared on a connection since opened again: once more, prepared afresh.
        m_kept.erase(found);
        if (attempt > 0) {
            throw StoreError(std::string(what) + ": " + reason.toStdString());
        }
    }
}

// A kept statement is only finished and stays prepared for the next call; a fresh one is
// destroyed, after which the caller's reference is dangling.
void AccountStore::release(QSqlQuery& query) {
    query.finish();
    if (m_fresh && &query == &*m_fresh) {
        m_fresh.reset();
    }
}

// The dummy is made by the same hashPassword() as real ones, so checking against it costs the same
// work. Each store pays for one hash when it is constructed.
AccountStore::AccountStore(QSqlDatabase& db)
    : m_db(db), m_dummyHash(hashPassword(randomText(18))) {}

void AccountStore::prepare() {
    const sql::EngineTraits& engine = sql::traitsOf(m_db);
    if (engine.schemaLock != nullptr) {
        run(m_db, QLatin1String(engine.schemaLock), {}, "cannot lock the schema");
    }
    // Set up after the lock is taken, so a failed lock is not unlocked. It uses a bare exec() and
    // ignores the result, since an exception leaving a scope guard would end the process.
    auto unlock = qScopeGuard([&] {
        if (engine.schemaUnlock != nullptr) {
            QSqlQuery(m_db).exec(QLatin1String(engine.schemaUnlock));
        }
    });
    // Without a schema lock another process may make the same tables meanwhile; its work is as
    // good as ours.
    try {
        if (!hasTable(m_db, kOperatorsTable)) {
            sql::apply(m_db, QStringLiteral("40-"), false);
        }
    } catch (const std::runtime_error& error) {
        // The error matters only if the table is still absent; it is then passed on as the
        // StoreError callers expect.
        if (!hasTable(m_db, kOperatorsTable)) {
            throw StoreError(error.what());
        }
    }
}

void AccountStore::addOperator(const QString& code, const QByteArray& password) {
    checkCode(code);
    checkPasswordForm(password);
    // The query lives only as long as this if statement, so the read is closed before the insert.
    if (QSqlQuery found =
            run(m_db, QStringLiteral("SELECT 1 FROM OPERADORWEB WHERE CDOPERADOR = ?"), {code},
                "cannot read the operators");
        found.next()) {
        throw StoreError("the operator " + code.toStdString() + " exists already");
    }
    run(m_db,
        QStringLiteral(
            "INSERT INTO OPERADORWEB (CDOPERADOR, DSHASHSENHA, IDATIVO) VALUES (?, ?, 'S')"),
        {code, hashPassword(password)}, "cannot add the operator");
}

// checkPassword() refuses such an operator because the stored text lacks the "$argon2id$" prefix.
// resetPassword() can later give it a real password.
void AccountStore::addOperatorWithoutPassword(const QString& code) {
    checkCode(code);
    // "!" is no Argon2id hash: no password matches it.
    run(m_db,
        QStringLiteral(
            "INSERT INTO OPERADORWEB (CDOPERADOR, DSHASHSENHA, IDATIVO) VALUES (?, '!', 'S')"),
        {code}, "cannot add the operator");
}

void AccountStore::resetPassword(const QString& code, const QByteArray& password) {
    checkPasswordForm(password);
    // Hashing is slow by design, so it is done before the transaction opens.
    const QString hash = hashPassword(password);
    inTransaction(m_db, [&] {
        QSqlQuery update =
            run(m_db, QStringLiteral("UPDATE OPERADORWEB SET DSHASHSENHA = ? WHERE CDOPERADOR = ?"),
                {hash, code}, "cannot change the password");
        if (update.numRowsAffected() != 1) {
            throw StoreError("there is no operator " + code.toStdString());
        }
        // In the same transaction as the new hash, so the password cannot change while old
        // sessions stay. API tokens are left as they are.
        run(m_db, QStringLiteral("DELETE FROM SESSAOWEB WHERE CDOPERADOR = ?"), {code},
            "cannot end the operator's sessions");
    });
}

void AccountStore::setActive(const QString& code, bool active) {
    inTransaction(m_db, [&] {
        QSqlQuery update =
            run(m_db, QStringLiteral("UPDATE OPERADORWEB SET IDATIVO = ? WHERE CDOPERADOR = ?"),
                {active ? QStringLiteral("S") : QStringLiteral("N"), code},
                "cannot change the operator");
        if (update.numRowsAffected() != 1) {
            throw StoreError("there is no operator " + code.toStdString());
        }
        // Sessions are deleted and stay gone after the operator is enabled again. Token rows are
        // not touched: operatorOfToken() tests IDATIVO, so unrevoked tokens work again once it is
        // back to 'S'.
        if (!active) {
            run(m_db, QStringLiteral("DELETE FROM SESSAOWEB WHERE CDOPERADOR = ?"), {code},
                "cannot end the operator's sessions");
        }
    });
}

bool AccountStore::isActive(const QString& code) {
    QSqlQuery query =
        run(m_db, QStringLiteral("SELECT IDATIVO FROM OPERADORWEB WHERE CDOPERADOR = ?"), {code},
            "cannot read the operators");
    // Trimmed because a fixed-width column may come back padded with spaces. An unknown code gives
    // false.
    return query.next() && query.value(0).toString().trimmed() == QStringLiteral("S");
}

bool AccountStore::checkPassword(const QString& code, const QByteArray& password) {
    QString hash;
    bool active = false;
    {
        // The inner block closes the query before the slow hash check.
        QSqlQuery query =
            run(m_db,
                QStringLiteral("SELECT DSHASHSENHA, IDATIVO FROM OPERADORWEB WHERE CDOPERADOR = ?"),
                {code}, "cannot read the operators");
        if (query.next()) {
            hash = query.value(0).toString();
            active = query.value(1).toString().trimmed() == QStringLiteral("S");
        }
    }
    // Unknown, disabled and passwordless operators all end here. The result of the dummy check is
    // discarded; only its duration matters.
    if (hash.isEmpty() || !active || !hash.startsWith(QStringLiteral("$argon2id$"))) {
        verifyPassword(m_dummyHash, password);
        return false;
    }
    return verifyPassword(hash, password);
}

NewSession AccountStore::createSession(const QString& code, qint64 now) {
    NewSession made;
    made.cookie = randomText(32);
    // The csrf text is stored readable, unlike the cookie, because findSession() has to hand it
    // back.
    made.session = Session{code, randomText(24), now, now};
    run(m_db,
        QStringLiteral("INSERT INTO SESSAOWEB (CDSESSAO, CDOPERADOR, CDCSRF, NRCRIADA, NRUSADA) "
                       "VALUES (?, ?, ?, ?, ?)"),
        {digestOf(made.cookie), code, QString::fromLatin1(made.session.csrf), now, now},
        "cannot store the session");
    return made;
}

std::optional<Session> AccountStore::findSession(const QByteArray& cookie, qint64 now,
                                                 const SessionLimits& limits) {
    if (cookie.isEmpty()) {
        return std::nullopt;
    }
    const QString id = digestOf(cookie);
    Session session;
    bool active = false;
    {
        QSqlQuery& query = kept(
            QStringLiteral("SELECT S.CDOPERADOR, S.CDCSRF, S.NRCRIADA, S.NRUSADA, O.IDATIVO "
                           "FROM SESSAOWEB S JOIN OPERADORWEB O ON O.CDOPERADOR = S.CDOPERADOR "
                           "WHERE S.CDSESSAO = ?"),
            {id}, "cannot read the sessions");
        // Runs at the end of this block, also on the early return, so the read is closed before
        // the DELETE or UPDATE below.
        const auto done = qScopeGuard([this, &query] { release(query); });
        if (!query.next()) {
            return std::nullopt;
        }
        session.operatorCode = query.value(0).toString().trimmed();
        session.csrf = query.value(1).toString().trimmed().toLatin1();
        session.created = query.value(2).toLongLong();
        session.used = query.value(3).toLongLong();
        active = query.value(4).toString().trimmed() == QStringLiteral("S");
    }
    // Reaching a limit exactly is still allowed. With 1800 idle seconds and a last use at 1000, a
    // request at 2800 passes and one at 2801 ends the session. The absolute limit runs from
    // creation, however busy the session is.
    if (!active || now - session.used > limits.idleSeconds ||
        now - session.created > limits.absoluteSeconds) {
        run(m_db, QStringLiteral("DELETE FROM SESSAOWEB WHERE CDSESSAO = ?"), {id},
            "cannot end the session");
        return std::nullopt;
    }
    if (now - session.used >= kTouchEverySeconds) {
        run(m_db, QStringLiteral("UPDATE SESSAOWEB SET NRUSADA = ? WHERE CDSESSAO = ?"), {now, id},
            "cannot store the session's use");
        session.used = now;
    }
    return session;
}

void AccountStore::deleteSession(const QByteArray& cookie) {
    run(m_db, QStringLiteral("DELETE FROM SESSAOWEB WHERE CDSESSAO = ?"), {digestOf(cookie)},
        "cannot end the session");
}

int AccountStore::deleteExpiredSessions(qint64 now, const SessionLimits& limits) {
    // The same limits as in findSession(), rearranged: now - used > idle becomes used < now -
    // idle. At 10000 with 1800 idle seconds, rows last used before 8200 go.
    QSqlQuery query =
        run(m_db, QStringLiteral("DELETE FROM SESSAOWEB WHERE NRUSADA < ? OR NRCRIADA < ?"),
            {now - limits.idleSeconds, now - limits.absoluteSeconds},
            "cannot delete the expired sessions");
    return query.numRowsAffected();
}

// Keys are cut to 200 characters here, in recordFailure() and in clearFailures(); the three must
// agree or rows would not be found. A failure exactly at `since` counts.
int AccountStore::failuresSince(const QString& key, qint64 since) {
    QSqlQuery query = run(
        m_db,
        QStringLiteral("SELECT COUNT(*) FROM FALHAENTRADAWEB WHERE CDCHAVE = ? AND NRMOMENTO >= ?"),
        {key.left(200), since}, "cannot count the failed sign-ins");
    return query.next() ? query.value(0).toInt() : 0;
}

void AccountStore::recordFailure(const QStringList& keys, qint64 now, qint64 windowSeconds) {
    inTransaction(m_db, [&] {
        // Removes old rows of every key, not just the given ones. At 5000 with a window of 900,
        // rows before 4100 go.
        run(m_db, QStringLiteral("DELETE FROM FALHAENTRADAWEB WHERE NRMOMENTO < ?"),
            {now - windowSeconds}, "cannot forget old failed sign-ins");
        for (const QString& key : keys) {
            run(m_db,
                QStringLiteral("INSERT INTO FALHAENTRADAWEB (CDCHAVE, NRMOMENTO) VALUES (?, ?)"),
                {key.left(200), now}, "cannot record the failed sign-in");
        }
    });
}

void AccountStore::clearFailures(const QString& key) {
    run(m_db, QStringLiteral("DELETE FROM FALHAENTRADAWEB WHERE CDCHAVE = ?"), {key.left(200)},
        "cannot forget the failed sign-ins");
}

NewToken AccountStore::createToken(const QString& code, const QString& label, qint64 now) {
    if (!isActive(code)) {
        throw StoreError("there is no active operator " + code.toStdString());
    }
    // Trimmed before the cut and the test, so a label of spaces alone is refused.
    const QString name = label.trimmed().left(60);
    if (name.isEmpty()) {
        throw StoreError("a token needs a name");
    }
    NewToken made;
    made.id = QString::fromLatin1(randomText(9));
    // The digest covers this whole text, prefix and id included, and operatorOfToken() digests the
    // presented text the same way.
    made.text = "pla90100_" + made.id.toLatin1() + '_' + randomText(32);
    run(m_db,
        QStringLiteral("INSERT INTO TOKENWEB (CDTOKEN, DSHASHTOKEN, CDOPERADOR, NMTOKEN, NRCRIADO, "
                       "IDREVOGADO) VALUES (?, ?, ?, ?, ?, 'N')"),
        {made.id, digestOf(made.text), code, name, now}, "cannot store the token");
    return made;
}

QList<TokenInfo> AccountStore::tokensOf(const QString& code) {
    // Revoked tokens are listed too. The id settles the order of tokens made in the same second.
    QSqlQuery query =
        run(m_db,
            QStringLiteral("SELECT CDTOKEN, NMTOKEN, NRCRIADO, IDREVOGADO FROM TOKENWEB "
                           "WHERE CDOPERADOR = ? ORDER BY NRCRIADO, CDTOKEN"),
            {code}, "cannot read the tokens");
    QList<TokenInfo> tokens;
    while (query.next()) {
        tokens.append({query.value(0).toString().trimmed(), query.value(1).toString(),
                       query.value(2).toLongLong(),
                       query.value(3).toString().trimmed() == QStringLiteral("S")});
    }
    return tokens;
}

bool AccountStore::revokeToken(const QString& code, const QString& id) {
    // Matching the operator as well as the id keeps one operator from revoking another's token.
    QSqlQuery query = run(
        m_db,
        QStringLiteral("UPDATE TOKENWEB SET IDREVOGADO = 'S' WHERE CDOPERADOR = ? AND CDTOKEN = ?"),
        {code, id}, "cannot revoke the token");
    return query.numRowsAffected() == 1;
}

std::optional<QString> AccountStore::operatorOfToken(const QByteArray& text) {
    // Text without the prefix is turned away without a query.
    if (!text.startsWith("pla90100_")) {
        return std::nullopt;
    }
    // Revocation and the operator's state are tested in the query itself, so a change to either
    // counts from the next lookup.
    QSqlQuery& query = kept(QStringLiteral("SELECT T.CDOPERADOR FROM TOKENWEB T JOIN OPERADORWEB O "
                                           "ON O.CDOPERADOR = T.CDOPERADOR WHERE T.DSHASHTOKEN = ? "
                                           "AND T.IDREVOGADO = 'N' AND O.IDATIVO = 'S'"),
                            {digestOf(text)}, "cannot read the tokens");
    const auto done = qScopeGuard([this, &query] { release(query); });
    if (!query.next()) {
        return std::nullopt;
    }
    // The result is copied out before the guard releases the query.
    return query.value(0).toString().trimmed();
}

}  // namespace web
