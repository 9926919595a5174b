#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>

namespace protocol {

// JSON-RPC 2.0 over TCP, one UTF-8 JSON object per line ending in "\n".
namespace errc {
inline constexpr int ParseError = -32700;
inline constexpr int InvalidRequest = -32600;
inline constexpr int MethodNotFound = -32601;
inline constexpr int InvalidParams = -32602;
inline constexpr int ApplicationError = -32000;
inline constexpr int Unauthorized = -32001;
}  // namespace errc

// The port the application server listens on when none is given.
inline constexpr quint16 DefaultPort = 9010;
// A request or answer line longer than this is refused.
inline constexpr qsizetype MaxLineBytes = 1 << 20;

struct Request {
    qint64 id = 0;
    QString method;  // "Module.Name.method"
    QStringList params;
    QString secret;  // shared secret, sent only when the server asks for one
};

struct Answer {
    qint64 id = 0;
    bool isError = false;
    // result
    QJsonValue value;  // data packet object, string or null
    QStringList params;
    // error
    int errorCode = 0;
    QString errorMessage;
};

QByteArray encodeRequest(const Request& request);
QByteArray encodeResult(qint64 id, const QJsonValue& value, const QStringList& params);
QByteArray encodeError(const QJsonValue& id, int code, const QString& message);

// Splits "Module.Name.method" at its last dot.
bool splitMethod(const QString& qualified, QString* module, QString* method);

// Parses an answer line; on failure returns nothing and sets `why`.
std::optional<Answer> decodeAnswer(const QByteArray& line, QString* why);

}  // namespace protocol
