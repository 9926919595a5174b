#include "protocol/jsonrpc.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace protocol {

namespace {
QByteArray line(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}
}  // namespace

QByteArray encodeRequest(const Request& request) {
    QJsonObject object{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                       {QStringLiteral("id"), request.id},
                       {QStringLiteral("method"), request.method},
                       {QStringLiteral("params"), QJsonArray::fromStringList(request.params)}};
    if (!request.secret.isEmpty()) {
        object.insert(QStringLiteral("secret"), request.secret);
    }
    return line(object);
}

QByteArray encodeResult(qint64 id, const QJsonValue& value, const QStringList& params) {
    const QJsonObject result{{QStringLiteral("value"), value},
                             {QStringLiteral("params"), QJsonArray::fromStringList(params)}};
    return line({{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                 {QStringLiteral("id"), id},
                 {QStringLiteral("result"), result}});
}

QByteArray encodeError(const QJsonValue& id, int code, const QString& message) {
    const QJsonObject error{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}};
    return line({{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                 {QStringLiteral("id"), id},
                 {QStringLiteral("error"), error}});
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

std::optional<Answer> decodeAnswer(const QByteArray& bytes, QString* why) {
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        *why = QStringLiteral("the answer is not JSON");
        return std::nullopt;
    }
    const QJsonObject object = doc.object();
    Answer answer;
    answer.id = object.value(QStringLiteral("id")).toInteger(-1);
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
    for (const auto& p : result.value(QStringLiteral("params")).toArray()) {
        answer.params.append(p.toString());
    }
    return answer;
}

}  // namespace protocol
