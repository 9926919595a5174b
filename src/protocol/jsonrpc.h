#pragma once

#include "protocol/datapacket.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace protocol {

// JSON-RPC 2.0 over TCP, one UTF-8 JSON text per line ending in "\n".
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
// A request line longer than this is refused.
inline constexpr qsizetype MaxLineBytes = 1 << 20;
// An answer line longer than this is refused by the client: far above any group's branches
// (a 1,000,000-branch getFilial is about 80 MB), low enough to bound a broken server.
inline constexpr qsizetype MaxAnswerBytes = qsizetype(512) << 20;

// A request as the client sends it: its ids are integers, never reused.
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
    // A data packet read straight from the line (`value` is then undefined).
    std::optional<DataPacket> packet;
    QStringList params;
    // error
    int errorCode = 0;
    QString errorMessage;
};

QByteArray encodeRequest(const Request& request);
// `valueJson` is the result's value already as JSON text (see encodeJson and PacketWriter). The
// answer line is made in its buffer: a large answer is not held twice while it is made.
QByteArray encodeResult(const QJsonValue& id, QByteArray valueJson, const QStringList& params);
QByteArray encodeResult(qint64 id, const QJsonValue& value, const QStringList& params);
QByteArray encodeError(const QJsonValue& id, int code, const QString& message);

// JSON text of a value, on one line.
QByteArray encodeJson(const QJsonValue& value);
// Appends `text` as a JSON string, quotes included.
void appendJsonString(QByteArray& out, QStringView text);

// Splits "Module.Name.method" at its last dot.
bool splitMethod(const QString& qualified, QString* module, QString* method);

// One request as the server reads it, from one element of a line (the line itself, or one
// element of a batch). Ids are echoed as sent: text, number or null.
struct IncomingRequest {
    QJsonValue id;
    bool notification = false;  // no "id" member: run, never answered
    QString method;
    QStringList params;
    QJsonValue secret;
    // Why `params` cannot be a method's arguments (an object of named ones, a value that is not
    // text); empty when they can. Answered -32602 once the method is known, else -32601.
    QString paramsFault;
};

// A request that cannot be run; answered unless `notification`.
struct RequestFault {
    QJsonValue id;  // null when the request's id could not be read
    bool notification = false;
    int code = 0;
    QString message;
};

std::variant<IncomingRequest, RequestFault> decodeRequest(const QJsonValue& element);

// The common request line read without building a JSON document: one object of "jsonrpc": "2.0",
// an id that is a non-negative integer or a text, a method, "params" a list of texts and perhaps a
// "secret", each member once, texts of printable ASCII without escapes. Any other line gives
// nothing, and is read by QJsonDocument and decodeRequest, which give the same request for every
// line this one reads.
std::optional<IncomingRequest> decodeSimpleRequest(QByteArrayView line);

// Parses an answer line once (a data packet into `packet`); on failure returns nothing and sets
// `why`.
std::optional<Answer> decodeAnswer(const QByteArray& line, QString* why);

}  // namespace protocol
