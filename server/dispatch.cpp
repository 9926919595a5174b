#include "dispatch.h"

#include "protocol/jsonrpc.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace server {

namespace {

QByteArray hashOf(const QByteArray& text) {
    return QCryptographicHash::hash(text, QCryptographicHash::Sha256);
}

// The client's method text goes into the log: keep it on one line and short.
QString printable(const QString& text) {
    QString out = text.left(120);
    for (QChar& c : out) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            c = QLatin1Char('?');
        }
    }
    return out;
}

QString errorOutcome(int code) {
    return QStringLiteral("error %1").arg(code);
}

}  // namespace

Dispatcher::Dispatcher(Handler handler, const QByteArray& secret)
    : handler_(std::move(handler)), secretHash_(secret.isEmpty() ? QByteArray() : hashOf(secret)) {}

bool Dispatcher::secretMatches(const QJsonValue& given) const {
    if (!given.isString()) {
        return false;
    }
    // Hashes have one length, so the loop takes the same time whatever was sent.
    const QByteArray hash = hashOf(given.toString().toUtf8());
    unsigned char difference = 0;
    for (qsizetype i = 0; i < hash.size(); ++i) {
        difference |= static_cast<unsigned char>(hash[i] ^ secretHash_[i]);
    }
    return difference == 0;
}

Dispatcher::Outcome Dispatcher::dispatch(const QByteArray& line) const {
    const QJsonValue noId(QJsonValue::Null);
    const QString noMethod = QStringLiteral("-");
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(line, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        return {protocol::encodeError(
                    noId, protocol::errc::ParseError,
                    QStringLiteral("the request is not JSON: %1").arg(parseError.errorString())),
                false, noMethod, errorOutcome(protocol::errc::ParseError)};
    }
    const QJsonObject request = doc.object();
    const QJsonValue idValue = request.value(QStringLiteral("id"));
    const QJsonValue methodValue = request.value(QStringLiteral("method"));
    const QJsonValue paramsValue = request.value(QStringLiteral("params"));
    const bool integralId = idValue.isDouble() && idValue.toDouble() == double(idValue.toInteger());
    if (!doc.isObject() || request.value(QStringLiteral("jsonrpc")) != QStringLiteral("2.0") ||
        !integralId || !methodValue.isString() ||
        !(paramsValue.isUndefined() || paramsValue.isArray())) {
        return {protocol::encodeError(
                    integralId ? idValue : noId, protocol::errc::InvalidRequest,
                    QStringLiteral("a request needs \"jsonrpc\": \"2.0\", an integer id, a method "
                                   "and an array of params")),
                false, noMethod, errorOutcome(protocol::errc::InvalidRequest)};
    }
    const qint64 id = idValue.toInteger();
    const QString method = printable(methodValue.toString());
    if (!secretHash_.isEmpty() && !secretMatches(request.value(QStringLiteral("secret")))) {
        return {protocol::encodeError(id, protocol::errc::Unauthorized,
                                      QStringLiteral("the server's secret is missing or wrong")),
                true, method, QStringLiteral("error -32001, connection closed")};
    }
    QStringList params;
    for (const auto& p : paramsValue.toArray()) {
        if (!p.isString()) {
            return {protocol::encodeError(id, protocol::errc::InvalidParams,
                                          QStringLiteral("every argument is text")),
                    false, method, errorOutcome(protocol::errc::InvalidParams)};
        }
        params.append(p.toString());
    }
    try {
        const CallResult result = handler_(methodValue.toString(), params);
        return {protocol::encodeResult(id, result.value, result.params), false, method,
                QStringLiteral("ok")};
    } catch (const CallError& error) {
        return {protocol::encodeError(id, error.code(), error.message()), false, method,
                errorOutcome(error.code())};
    } catch (const std::exception& error) {
        return {protocol::encodeError(id, protocol::errc::ApplicationError,
                                      QString::fromUtf8(error.what())),
                false, method, errorOutcome(protocol::errc::ApplicationError)};
    }
}

}  // namespace server
