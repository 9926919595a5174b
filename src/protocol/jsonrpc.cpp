#include "protocol/jsonrpc.h"

#include "protocol/answerreader.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace protocol {

namespace {

const char kHex[] = "0123456789abcdef";

void appendEscaped(QByteArray& out, char16_t c) {
    out.append("\\u00", 4);
    out.append(kHex[(c >> 4) & 0xf]);
    out.append(kHex[c & 0xf]);
}

void appendUtf8(QByteArray& out, char32_t c) {
    if (c < 0x800) {
        out.append(char(0xc0 | (c >> 6)));
        out.append(char(0x80 | (c & 0x3f)));
    } else if (c < 0x10000) {
        out.append(char(0xe0 | (c >> 12)));
        out.append(char(0x80 | ((c >> 6) & 0x3f)));
        out.append(char(0x80 | (c & 0x3f)));
    } else {
        out.append(char(0xf0 | (c >> 18)));
        out.append(char(0x80 | ((c >> 12) & 0x3f)));
        out.append(char(0x80 | ((c >> 6) & 0x3f)));
        out.append(char(0x80 | (c & 0x3f)));
    }
}

void appendId(QByteArray& out, const QJsonValue& id) {
    if (id.isString()) {
        appendJsonString(out, id.toString());
    } else if (id.isDouble()) {
        out.append(encodeJson(id));
    } else {
        out.append("null", 4);
    }
}

QByteArray paramsJson(const QStringList& params) {
    QByteArray out;
    out.append('[');
    for (qsizetype i = 0; i < params.size(); ++i) {
        if (i > 0) {
            out.append(',');
        }
        appendJsonString(out, params[i]);
    }
    out.append(']');
    return out;
}

RequestFault invalid(const QJsonValue& id, const QString& message) {
    return {id, false, errc::InvalidRequest, message};
}

}  // namespace

void appendJsonString(QByteArray& out, QStringView text) {
    out.reserve(out.size() + text.size() + 2);
    out.append('"');
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80) {
            if (c == u'"' || c == u'\\') {
                out.append('\\');
                out.append(char(c));
            } else if (c < 0x20) {
                appendEscaped(out, c);
            } else {
                out.append(char(c));
            }
        } else if (QChar::isHighSurrogate(c) && i + 1 < n &&
                   QChar::isLowSurrogate(text[i + 1].unicode())) {
            appendUtf8(out, QChar::surrogateToUcs4(c, text[i + 1].unicode()));
            ++i;
        } else if (QChar::isSurrogate(c)) {
            appendUtf8(out, 0xfffd);  // a lone half of a pair has no UTF-8 form
        } else {
            appendUtf8(out, c);
        }
    }
    out.append('"');
}

QByteArray encodeJson(const QJsonValue& value) {
    // QJsonDocument writes arrays and objects only: wrap the value and unwrap its text.
    const QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return text.mid(1, text.size() - 2);
}

QByteArray encodeRequest(const Request& request) {
    QJsonObject object{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                       {QStringLiteral("id"), request.id},
                       {QStringLiteral("method"), request.method},
                       {QStringLiteral("params"), QJsonArray::fromStringList(request.params)}};
    if (!request.secret.isEmpty()) {
        object.insert(QStringLiteral("secret"), request.secret);
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

QByteArray encodeResult(const QJsonValue& id, QByteArrayView valueJson, const QStringList& params) {
    const QByteArray paramsText = paramsJson(params);
    QByteArray out;
    out.reserve(valueJson.size() + paramsText.size() + 64);
    out.append(R"({"jsonrpc":"2.0","id":)");
    appendId(out, id);
    out.append(R"(,"result":{"value":)");
    out.append(valueJson);
    out.append(R"(,"params":)");
    out.append(paramsText);
    out.append("}}\n");
    return out;
}

QByteArray encodeResult(qint64 id, const QJsonValue& value, const QStringList& params) {
    return encodeResult(QJsonValue(id), encodeJson(value), params);
}

QByteArray encodeError(const QJsonValue& id, int code, const QString& message) {
    QByteArray out;
    out.append(R"({"jsonrpc":"2.0","id":)");
    appendId(out, id);
    out.append(R"(,"error":{"code":)");
    out.append(QByteArray::number(code));
    out.append(R"(,"message":)");
    appendJsonString(out, message);
    out.append("}}\n");
    return out;
}

bool splitMethod(const QString& qualified, QString* module, QString* method) {
    const qsizetype dot = qualified.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == qualified.size() - 1) {
        return false;
    }
    *module = qualified.left(dot);
    *method = qualified.mid(dot + 1);
    return true;
}

std::variant<IncomingRequest, RequestFault> decodeRequest(const QJsonValue& element) {
    const QString shape = QStringLiteral(
        "a request is an object with \"jsonrpc\": \"2.0\", a method name and, unless it is a "
        "notification, an id that is text, a number or null");
    if (!element.isObject()) {
        return invalid(QJsonValue::Null, shape);
    }
    const QJsonObject object = element.toObject();
    const QJsonValue id = object.value(QStringLiteral("id"));
    const bool notification = !object.contains(QStringLiteral("id"));
    const bool idReadable = notification || id.isString() || id.isDouble() || id.isNull();
    const QJsonValue echo = idReadable && !notification ? id : QJsonValue(QJsonValue::Null);
    const QJsonValue method = object.value(QStringLiteral("method"));
    if (object.value(QStringLiteral("jsonrpc")) != QStringLiteral("2.0") || !idReadable ||
        !method.isString()) {
        return invalid(echo, shape);
    }
    const QJsonValue params = object.value(QStringLiteral("params"));
    if (params.isObject()) {
        return RequestFault{echo, notification, errc::InvalidParams,
                            QStringLiteral("the methods take their arguments by position: "
                                           "\"params\" is an array of text")};
    }
    if (!params.isUndefined() && !params.isArray()) {
        return invalid(echo, QStringLiteral("\"params\" is an array of text"));
    }
    IncomingRequest request{
        echo, notification, method.toString(), {}, object.value(QStringLiteral("secret"))};
    const QJsonArray list = params.toArray();
    request.params.reserve(list.size());
    for (const auto& p : list) {
        if (!p.isString()) {
            return RequestFault{echo, notification, errc::InvalidParams,
                                QStringLiteral("every argument is text")};
        }
        request.params.append(p.toString());
    }
    return request;
}

std::optional<Answer> decodeAnswer(const QByteArray& bytes, QString* why) {
    if (std::optional<Answer> answer = detail::readAnswer(bytes)) {
        return answer;
    }
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *why = QStringLiteral("the answer is not JSON");
        return std::nullopt;
    }
    if (!doc.isObject()) {
        *why = QStringLiteral("the answer is not a JSON-RPC answer object");
        return std::nullopt;
    }
    const QJsonObject object = doc.object();
    Answer answer;
    const QJsonValue id = object.value(QStringLiteral("id"));
    if (id.isNull()) {
        answer.id = -1;
    } else if (id.isDouble() && id.toDouble() == double(id.toInteger()) && id.toInteger() >= 0) {
        answer.id = id.toInteger();
    } else {
        *why = QStringLiteral("the answer carries an id that this client never sends");
        return std::nullopt;
    }
    if (object.contains(QStringLiteral("error"))) {
        const QJsonObject error = object.value(QStringLiteral("error")).toObject();
        answer.isError = true;
        answer.errorCode = error.value(QStringLiteral("code")).toInt();
        answer.errorMessage = error.value(QStringLiteral("message")).toString();
        return answer;
    }
    if (!object.value(QStringLiteral("result")).isObject()) {
        *why = QStringLiteral("the answer has neither a result nor an error");
        return std::nullopt;
    }
    const QJsonObject result = object.value(QStringLiteral("result")).toObject();
    answer.value = result.value(QStringLiteral("value"));
    const QJsonValue params = result.value(QStringLiteral("params"));
    if (!params.isUndefined() && !params.isArray()) {
        *why = QStringLiteral("the answer's arguments are not a list");
        return std::nullopt;
    }
    for (const auto& p : params.toArray()) {
        if (!p.isString()) {
            *why = QStringLiteral("the answer hands back an argument that is not text");
            return std::nullopt;
        }
        answer.params.append(p.toString());
    }
    return answer;
}

}  // namespace protocol
