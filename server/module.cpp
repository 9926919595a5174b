#include "module.h"

#include "branchstore.h"
#include "protocol/datapacket.h"
#include "protocol/jsonrpc.h"

#include <QCoreApplication>
#include <QJsonObject>

namespace server {

namespace {

[[noreturn]] void wrongArguments(const QString& why) {
    throw CallError(protocol::errc::InvalidParams, why);
}

void expectCount(const QString& method, const QStringList& params, qsizetype count) {
    if (params.size() != count) {
        wrongArguments(QCoreApplication::translate("server", "%1 recebe %2 argumentos, não %3")
                           .arg(method)
                           .arg(count)
                           .arg(params.size()));
    }
}

void expectFits(const QString& what, const QString& value, qsizetype size) {
    if (value.size() > size) {
        wrongArguments(QCoreApplication::translate("server", "%1 \"%2\" tem mais de %3 caracteres")
                           .arg(what, value.left(size + 8))
                           .arg(size));
    }
}

void expectCodesFit(const QString& what, const CodeChoice& choice, qsizetype size) {
    for (const QString& code : choice.codes) {
        expectFits(what, code, size);
    }
}

// Builds a packet; a value longer than its field is refused, never cut.
protocol::DataPacket packet(QList<protocol::PacketField> fields, QList<QStringList> rows) {
    for (const QStringList& row : rows) {
        for (qsizetype i = 0; i < fields.size(); ++i) {
            expectFits(fields[i].name, row[i], fields[i].size);
        }
    }
    return {std::move(fields), std::move(rows)};
}

const QString kUnmarked = QStringLiteral(" ");

}  // namespace

QString RelListPraEquiModule::moduleName() {
    return QStringLiteral("Pla90100.rdmRelListPraEquiSubsAut");
}

CallResult RelListPraEquiModule::call(const QString& qualified, const QStringList& params) {
    QString module;
    QString method;
    if (!protocol::splitMethod(qualified, &module, &method) || module != moduleName()) {
        throw CallError(protocol::errc::MethodNotFound,
                        QCoreApplication::translate("server", "nenhum módulo atende o método %1")
                            .arg(qualified.left(200)));
    }
    try {
        if (method == QStringLiteral("GetGrupFili")) {
            return getGrupFili(params);
        }
        if (method == QStringLiteral("getFilial")) {
            return getFilial(params);
        }
        if (method == QStringLiteral("InsFiliLista")) {
            return insFiliLista(params);
        }
        if (method == QStringLiteral("InsFiliServLista")) {
            return insFiliServLista(params);
        }
        if (method == QStringLiteral("ProDelLista")) {
            return proDelLista(params);
        }
    } catch (const StoreError& error) {
        throw CallError(protocol::errc::ApplicationError,
                        QCoreApplication::translate("server", "erro do banco de dados: %1")
                            .arg(QString::fromUtf8(error.what())));
    }
    throw CallError(protocol::errc::MethodNotFound,
                    QStringLiteral("%1 has no method %2").arg(moduleName(), method.left(200)));
}

CallResult RelListPraEquiModule::getGrupFili(const QStringList& params) {
    expectCount(QStringLiteral("GetGrupFili"), params, 0);
    const auto result = packet(
        {{QStringLiteral("CDGRUPFILI"), 10}, {QStringLiteral("NMGRUPFILI"), 40}}, store_.groups());
    return {protocol::toJson(result), params};
}

CallResult RelListPraEquiModule::getFilial(const QStringList& params) {
    expectCount(QStringLiteral("getFilial"), params, 1);
    const QString& group = params[0];
    expectFits(QCoreApplication::translate("server", "o código do agrupamento"), group, 10);
    QList<QStringList> rows = store_.branches(group);
    for (QStringList& row : rows) {
        row.prepend(kUnmarked);
    }
    const auto result = packet({{QStringLiteral("IDMARCADO"), 1},
                                {QStringLiteral("CDFILIAL"), 4},
                                {QStringLiteral("NMFILIAL"), 50}},
                               std::move(rows));
    return {protocol::toJson(result), params};
}

CallResult RelListPraEquiModule::insFiliLista(const QStringList& params) {
    expectCount(QStringLiteral("InsFiliLista"), params, 2);
    const QString& group = params[1];
    expectFits(QCoreApplication::translate("server", "o código do agrupamento"), group, 10);
    const CodeChoice branches = CodeChoice::parse(params[0]);
    expectCodesFit(QCoreApplication::translate("server", "o código da filial"), branches, 4);
    QList<QStringList> rows;
    for (const ServiceRow& s : store_.services(branches, group)) {
        rows.append({kUnmarked, s.branchName, s.key, s.branch, s.service, s.name});
    }
    const auto result = packet({{QStringLiteral("IDMARCADO"), 1},
                                {QStringLiteral("NMFILIAL"), 30},
                                {QStringLiteral("CDFILISERV"), 9},
                                {QStringLiteral("CDFILIAL"), 6},
                                {QStringLiteral("CDSERVFILI"), 7},
                                {QStringLiteral("NMSERVICO"), 40}},
                               std::move(rows));
    return {protocol::toJson(result), params};
}

CallResult RelListPraEquiModule::insFiliServLista(const QStringList& params) {
    expectCount(QStringLiteral("InsFiliServLista"), params, 4);
    const QString& operatorCode = params[2];
    const QString& group = params[3];
    expectFits(QCoreApplication::translate("server", "o código do agrupamento"), group, 10);
    expectFits(QCoreApplication::translate("server", "o código do operador"), operatorCode, 20);
    const CodeChoice branches = CodeChoice::parse(params[0]);
    const CodeChoice services = CodeChoice::parse(params[1]);
    if (!branches.all && branches.codes.isEmpty()) {
        wrongArguments(QCoreApplication::translate(
            "server", "InsFiliServLista precisa das filiais ou de \"T\""));
    }
    if (!services.all && services.codes.isEmpty()) {
        wrongArguments(QCoreApplication::translate(
            "server", "InsFiliServLista precisa dos serviços ou de \"T\""));
    }
    expectCodesFit(QCoreApplication::translate("server", "o código da filial"), branches, 4);
    expectCodesFit(QCoreApplication::translate("server", "a chave do serviço"), services, 9);
    const qint64 number = store_.createList(branches, services, operatorCode, group, stillWanted_);
    return {QString::number(number), params};
}

CallResult RelListPraEquiModule::proDelLista(const QStringList& params) {
    expectCount(QStringLiteral("ProDelLista"), params, 1);
    bool ok = false;
    const qint64 number = params[0].trimmed().toLongLong(&ok);
    // Anything that names no list (empty, unknown, deleted) leaves nothing to do.
    if (ok && number > 0) {
        store_.deleteList(number);
    }
    return {QJsonValue(QJsonValue::Null), params};
}

}  // namespace server
