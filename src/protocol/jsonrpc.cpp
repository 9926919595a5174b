#include "protocol/jsonrpc.h"

#include "protocol/answerreader.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <cstring>

namespace protocol {

namespace {

const char kHex[] = "0123456789abcdef";

void appendEscaped(QByteArray& out, char16_t c) {
    out.append("\\u00", 4);
    out.append(kHex[(c >> 4) & 0xf]);
    out.append(kHex[c & 0xf]);
}

// Expects c at 0x80 or above; ASCII is written by the caller, since the two-byte branch would give
// it an overlong form. U+00E9 takes that branch: 0xc0 | 3 and 0x80 | 0x29 give the bytes c3 a9.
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

// An id that is neither text nor number is written as null, so the envelope stays valid JSON even
// when the request's id could not be read.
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

// The fault is marked as no notification even when the element has no id, because an element this
// malformed cannot be trusted to be one.
RequestFault invalid(const QJsonValue& id, const QString& message) {
    return {id, false, errc::InvalidRequest, message};
}

}  // namespace

void appendJsonString(QByteArray& out, QStringView text) {
    // A lower bound, one byte per UTF-16 unit plus the two quotes; escapes and non-ASCII text make
    // the buffer grow further.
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
                // The short escapes where JSON has them, as QJsonDocument writes them.
                switch (c) {
                    case u'\n':
                        out.append("\\n", 2);
                        break;
                    case u'\r':
                        out.append("\\r", 2);
                        break;
                    case u'\t':
                        out.append("\\t", 2);
                        break;
                    case u'\b':
                        out.append("\\b", 2);
                        break;
                    case u'\f':
                        out.append("\\f", 2);
                        break;
                    default:
                        appendEscaped(out, c);
                }
            } else {
                out.append(char(c));
            }
        } else if (QChar::isHighSurrogate(c) && i + 1 < n &&
                   QChar::isLowSurrogate(text[i + 1].unicode())) {
            // Both halves become one four-byte sequence: d83d de00 is U+1F600, written as f0 9f 98
            // 80. The extra step of i keeps the low half from being read again as a lone
            // surrogate.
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
    switch (value.type()) {
        case QJsonValue::Null:
            return QByteArrayLiteral("null");
        case QJsonValue::Bool:
            return value.toBool() ? QByteArrayLiteral("true") : QByteArrayLiteral("false");
        case QJsonValue::String: {
            QByteArray out;
            appendJsonString(out, value.toString());
            return out;
        }
        case QJsonValue::Double: {
            // Whole numbers QJsonDocument writes as their digits; -0 and fractions it writes
            // itself.
            const double d = value.toDouble();
            constexpr double kExact = 9007199254740992.0;  // 2^53
            // The range test comes first because converting a double outside qint64's range is
            // undefined. The bound is strict since 2^53 + 1 rounds to 2^53 as a double, so such an
            // integer must not be written from d. 42.0 gives 42; 0.5 becomes 0 in the cast,
            // differs and falls through, as NaN does on the first comparison.
            if (d > -kExact && d < kExact && d == double(qint64(d)) &&
                !(d == 0 && std::signbit(d))) {
                return QByteArray::number(qint64(d));
            }
            break;
        }
        default:
            break;
    }
    // QJsonDocument writes arrays and objects only: wrap the value and unwrap its text.
    const QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // Drops the two brackets: "[0.5]" has 5 characters, and the 3 from index 1 are "0.5".
    return text.mid(1, text.size() - 2);
}

QByteArray encodeRequest(const Request& request) {
    QJsonObject object{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                       {QStringLiteral("id"), request.id},
                       {QStringLiteral("method"), request.method},
                       {QStringLiteral("params"), QJsonArray::fromStringList(request.params)}};
    // An empty secret is left out altogether, so the receiving side sees an absent member and not
    // an empty text.
    if (!request.secret.isEmpty()) {
        object.insert(QStringLiteral("secret"), request.secret);
    }
    // Compact output holds no raw line break, as those inside texts are escaped, so this newline
    // is the only one and marks the end of the request.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

QByteArray encodeResult(const QJsonValue& id, QByteArray valueJson, const QStringList& params) {
    QByteArray head(R"({"jsonrpc":"2.0","id":)");
    appendId(head, id);
    head.append(R"(,"result":{"value":)");
    const QByteArray tail = R"(,"params":)" + paramsJson(params) + "}}\n";
    // Grown at its end (where the allocator can, in place) and the value moved up within it;
    // prepending would copy the value into a new buffer beside the old one.
    QByteArray out = std::move(valueJson);
    const qsizetype valueSize = out.size();
    out.resize(head.size() + valueSize + tail.size());
    char* data = out.data();
    std::memmove(data + head.size(), data, static_cast<size_t>(valueSize));
    std::memcpy(data, head.constData(), static_cast<size_t>(head.size()));
    std::memcpy(data + head.size() + valueSize, tail.constData(), static_cast<size_t>(tail.size()));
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
    // One brace closes the error object, the other the envelope.
    out.append("}}\n");
    return out;
}

bool splitMethod(const QString& qualified, QString* module, QString* method) {
    // The module name may itself hold dots, so the last one separates: "Module.Name.method" gives
    // "Module.Name" and "method".
    const qsizetype dot = qualified.lastIndexOf(QLatin1Char('.'));
    // Covers no dot at all (-1), an empty module (0) and an empty method (the last position). The
    // outputs are left untouched then.
    if (dot <= 0 || dot == qualified.size() - 1) {
        return false;
    }
    *module = qualified.left(dot);
    *method = qualified.mid(dot + 1);
    return true;
}

std::variant<IncomingRequest, RequestFault> decodeRequest(const QJsonValue& element) {
    const auto shape = [] {
        return QCoreApplication::translate(
            "protocol",
            "um pedido é um objeto com \"jsonrpc\": \"2.0\", o nome de um método e, a não ser "
            "que seja uma notificação, um id que é texto, número ou null");
    };
    if (!element.isObject()) {
        return invalid(QJsonValue::Null, shape());
    }
    const QJsonObject object = element.toObject();
    const QJsonValue id = object.value(QStringLiteral("id"));
    const bool notification = !object.contains(QStringLiteral("id"));
    const bool idReadable = notification || id.isString() || id.isDouble() || id.isNull();
    const QJsonValue echo = idReadable && !notification ? id : QJsonValue(QJsonValue::Null);
    const QJsonValue method = object.value(QStringLiteral("method"));
    if (object.value(QStringLiteral("jsonrpc")) != QStringLiteral("2.0") || !idReadable ||
        !method.isString()) {
        return invalid(echo, shape());
    }
    const QJsonValue params = object.value(QStringLiteral("params"));
    if (!params.isUndefined() && !params.isArray() && !params.isObject()) {
        return invalid(echo,
                       QCoreApplication::translate("protocol", "\"params\" é uma lista de textos"));
    }
    IncomingRequest request{
        echo, notification, method.toString(), {}, object.value(QStringLiteral("secret")), {}};
    // Arguments a method cannot take are told only once the method is known to exist.
    if (params.isObject()) {
        request.paramsFault = QCoreApplication::translate(
            "protocol",
            "os métodos recebem os argumentos por posição: \"params\" é uma lista de textos");
        return request;
    }
    const QJsonArray list = params.toArray();
    request.params.reserve(list.size());
    for (const auto& p : list) {
        if (!p.isString()) {
            request.params.clear();
            request.paramsFault = QCoreApplication::translate("protocol", "todo argumento é texto");
            return request;
        }
        request.params.append(p.toString());
    }
    return request;
}

namespace {

// Reads the simple request line of decodeSimpleRequest; every `false` sends the line to the
// general reader.
class SimpleReader {
public:
    explicit SimpleReader(QByteArrayView line)
        : m_p(line.data()), m_end(line.data() + line.size()) {}

    bool read(IncomingRequest& request) {
        if (!take('{')) {
            return false;
        }
        enum Seen : unsigned { Version = 1, Id = 2, Method = 4, Params = 8, Secret = 16 };
        unsigned seen = 0;
        bool versionOk = false;
        QByteArrayView key;
        QByteArrayView text;
        do {
            if (!string(key) || !take(':')) {
                return false;
            }
            unsigned member = 0;
            if (key == "jsonrpc") {
                member = Version;
                versionOk = string(text) && text == "2.0";
                if (!versionOk) {
                    return false;
                }
            } else if (key == "id") {
                member = Id;
                if (!id(request.id)) {
                    return false;
                }
            } else if (key == "method") {
                member = Method;
                if (!string(text)) {
                    return false;
                }
                request.method = QString::fromLatin1(text);
            } else if (key == "params") {
                member = Params;
                if (!params(request.params)) {
                    return false;
                }
            } else if (key == "secret") {
                member = Secret;
                if (!string(text)) {
                    return false;
                }
                request.secret = QString::fromLatin1(text);
            } else {
                return false;
            }
            if ((seen & member) != 0) {
                return false;  // a repeated member: the general reader decides which counts
            }
            seen |= member;
        } while (take(','));
        if (!take('}')) {
            return false;
        }
        skipSpace();
        request.notification = false;
        return m_p == m_end && versionOk && (seen & Id) != 0 && (seen & Method) != 0 &&
               (seen & Params) != 0;
    }

private:
    void skipSpace() {
        while (m_p != m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\r' || *m_p == '\n')) {
            ++m_p;
        }
    }

    bool take(char c) {
        skipSpace();
        if (m_p != m_end && *m_p == c) {
            ++m_p;
            return true;
        }
        return false;
    }

    // A text of printable ASCII without escapes.
    bool string(QByteArrayView& out) {
        if (!take('"')) {
            return false;
        }
        const char* from = m_p;
        while (m_p != m_end && *m_p != '"') {
            const auto c = static_cast<unsigned char>(*m_p);
            if (c < 0x20 || c >= 0x7f || c == '\\') {
                return false;
            }
            ++m_p;
        }
        if (m_p == m_end) {
            return false;
        }
        out = QByteArrayView(from, m_p - from);
        ++m_p;
        return true;
    }

    // A non-negative integer of at most 15 digits (exact as a double, as the general reader keeps
    // it), without leading zeros, or a text.
    static constexpr qsizetype kMaxIdDigits = 15;
    bool id(QJsonValue& out) {
        skipSpace();
        if (m_p != m_end && *m_p == '"') {
            QByteArrayView text;
            if (!string(text)) {
                return false;
            }
            out = QString::fromLatin1(text);
            return true;
        }
        const char* from = m_p;
        qint64 value = 0;
        while (m_p != m_end && *m_p >= '0' && *m_p <= '9') {
            if (m_p - from == kMaxIdDigits) {
                return false;  // a longer number is the general reader's, as a double
            }
            value = value * 10 + (*m_p - '0');
            ++m_p;
        }
        const qsizetype digits = m_p - from;
        if (digits == 0 || (digits > 1 && *from == '0') ||
            (m_p != m_end && (*m_p == '.' || *m_p == 'e' || *m_p == 'E'))) {
            return false;
        }
        out = QJsonValue(value);
        return true;
    }

    bool params(QStringList& out) {
        if (!take('[')) {
            return false;
        }
        // The empty list is tried first because the loop below needs at least one text; that also
        // refuses "[,]" and a trailing comma.
        if (take(']')) {
            return true;
        }
        QByteArrayView text;
        do {
            if (!string(text)) {
                return false;
            }
            out.append(QString::fromLatin1(text));
        } while (take(','));
        return take(']');
    }

    const char* m_p;
    const char* m_end;
};

}  // namespace

std::optional<IncomingRequest> decodeSimpleRequest(QByteArrayView line) {
    IncomingRequest request;
    // Matches what decodeRequest gives for an absent secret; a line that has one overwrites it.
    request.secret = QJsonValue(QJsonValue::Undefined);
    if (!SimpleReader(line).read(request)) {
        return std::nullopt;
    }
    return request;
}

std::optional<Answer> decodeAnswer(const QByteArray& bytes, QString* why) {
    // On success why is left untouched. A refusal here is no error yet, as the general path below
    // may still accept the line.
    if (std::optional<Answer> answer = detail::readAnswer(bytes)) {
        return answer;
    }
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *why = QCoreApplication::translate("protocol", "a resposta não é JSON");
        return std::nullopt;
    }
    if (!doc.isObject()) {
        *why = QCoreApplication::translate("protocol",
                                           "a resposta não é um objeto de resposta JSON-RPC");
        return std::nullopt;
    }
    const QJsonObject object = doc.object();
    Answer answer;
    const QJsonValue id = object.value(QStringLiteral("id"));
    // A null id becomes -1, which no real id can be, since negative ones are refused below. An
    // absent id is undefined, not null, and is refused. So is 3.5, for which toInteger gives 0,
    // and the comparison fails.
    if (id.isNull()) {
        answer.id = -1;
    } else if (id.isDouble() && id.toDouble() == double(id.toInteger()) && id.toInteger() >= 0) {
        answer.id = id.toInteger();
    } else {
        *why = QCoreApplication::translate("protocol",
                                           "a resposta traz um id que este cliente nunca envia");
        return std::nullopt;
    }
    // An error wins over a result when both are there. If it is not an object, the answer is still
    // an error, with code 0 and an empty message; value and params stay unset.
    if (object.contains(QStringLiteral("error"))) {
        const QJsonObject error = object.value(QStringLiteral("error")).toObject();
        answer.isError = true;
        answer.errorCode = error.value(QStringLiteral("code")).toInt();
        answer.errorMessage = error.value(QStringLiteral("message")).toString();
        return answer;
    }
    if (!object.value(QStringLiteral("result")).isObject()) {
        *why =
            QCoreApplication::translate("protocol", "a resposta não traz nem resultado nem erro");
        return std::nullopt;
    }
    const QJsonObject result = object.value(QStringLiteral("result")).toObject();
    // A missing value is not refused: it stays undefined in the answer for the caller to judge.
    answer.value = result.value(QStringLiteral("value"));
    const QJsonValue params = result.value(QStringLiteral("params"));
    // Missing params are accepted and leave the list empty; only a member of another type is a
    // fault.
    if (!params.isUndefined() && !params.isArray()) {
        *why =
            QCoreApplication::translate("protocol", "os argumentos da resposta não são uma lista");
        return std::nullopt;
    }
    for (const auto& p : params.toArray()) {
        if (!p.isString()) {
            *why = QCoreApplication::translate("protocol",
                                               "a resposta devolve um argumento que não é texto");
            return std::nullopt;
        }
        answer.params.append(p.toString());
    }
    return answer;
}

}  // namespace protocol
