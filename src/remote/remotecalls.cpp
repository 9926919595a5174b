#include "remote/remotecalls.h"

#include "host/data/checkresult.h"
#include "protocol/contract.h"

#include <QCoreApplication>
#include <QJsonValue>

#include <algorithm>
#include <cmath>

namespace remote {

namespace contract = protocol::contract;
using contract::Method;

namespace {

// How the screen shows a packet's field; name and size come from the contract.
struct Presentation {
    bool fixedChar;
    bool visible;
    QString label;
    int width;
};

void declare(TClientDataSet& cds, Method method, std::initializer_list<Presentation> shown) {
    const QList<protocol::PacketField> fields = contract::packetFields(method);
    Q_ASSERT(fields.size() == qsizetype(shown.size()));
    qsizetype i = 0;
    for (const Presentation& p : shown) {
        TFieldDef def;
        def.name = fields[i].name;
        def.size = fields[i].size;
        def.fixedChar = p.fixedChar;
        def.visible = p.visible;
        def.displayLabel = p.label;
        def.displayWidth = p.width;
        cds.addField(def);
        ++i;
    }
}

QString nameOf(Method method) {
    return contract::methodName(method);
}

// A list number as the server hands it over: digits, as text or as a whole number.
QString listNumber(const QJsonValue& value) {
    if (value.isString()) {
        QString text = value.toString();
        const bool digits = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
            return c >= QLatin1Char('0') && c <= QLatin1Char('9');
        });
        if (digits && text.size() <= 19) {
            return text;
        }
    } else if (value.isDouble()) {
        const double number = value.toDouble();
        if (number > 0 && number < 9007199254740992.0 && std::floor(number) == number) {
            return QString::number(qint64(number));
        }
    }
    throw RemoteError(
        QCoreApplication::translate(
            "remote", "A resposta do servidor de aplicação a %1 não é um número de lista.")
            .arg(nameOf(Method::InsFiliServLista)));
}

}  // namespace

QString serverName() {
    return contract::moduleName();
}

void declareGrupFiliFields(TClientDataSet& cds) {
    declare(cds, Method::GetGrupFili,
            {{false, true, QStringLiteral("Código"), 12},
             {false, true, QStringLiteral("Agrupamento de Filiais"), 0}});
}

void declareFilialFields(TClientDataSet& cds) {
    declare(cds, Method::getFilial,
            {{true, true, QString(), 0},
             {false, true, QStringLiteral("Código"), 8},
             {false, true, QStringLiteral("Filial"), 0}});
}

void declarePesqServFields(TClientDataSet& cds) {
    declare(cds, Method::InsFiliLista,
            {{true, true, QString(), 0},
             {false, false, QStringLiteral("Filial"), 0},
             {false, false, QString(), 0},
             {false, true, QStringLiteral("Filial"), 0},
             {false, true, QStringLiteral("Código"), 0},
             {false, true, QStringLiteral("Nome"), 0}});
}

void loadGrupFili(TNetConnection& conn, TClientDataSet& cds) {
    cds.loadPacket(CheckResultServ(conn.invoke(nameOf(Method::GetGrupFili), {}), true, 0));
}

void loadFilial(TNetConnection& conn, TClientDataSet& cds, const QString& groupCode) {
    cds.loadPacket(CheckResultServ(
        conn.invoke(nameOf(Method::getFilial), {RemoteArg::byVal(groupCode)}), true, 0));
}

void loadPesqServ(TNetConnection& conn, TClientDataSet& cds, QString& stFiliais,
                  const QString& groupCode) {
    // The list handed back is kept only once the packet is loaded, so a failure changes nothing.
    QString branches = stFiliais;
    RemoteValue result = conn.invoke(nameOf(Method::InsFiliLista),
                                     {RemoteArg::byRef(branches), RemoteArg::byVal(groupCode)});
    cds.loadPacket(CheckResultServ(std::move(result), true, 0));
    stFiliais = branches;
}

QString insFiliServLista(TNetConnection& conn, const QString& branchArg, const QString& serviceArg,
                         const QString& operador, const QString& groupCode) {
    QString branches = branchArg;
    QString services = serviceArg;
    const QJsonValue result = conn.call(nameOf(Method::InsFiliServLista),
                                        {RemoteArg::byRef(branches), RemoteArg::byRef(services),
                                         RemoteArg::byVal(operador), RemoteArg::byVal(groupCode)});
    return listNumber(result);
}

void proDelLista(TNetConnection& conn, QString& stNrLista) {
    // Copied back only once the answer is known good.
    QString number = stNrLista;
    const QJsonValue result = conn.call(nameOf(Method::ProDelLista), {RemoteArg::byRef(number)});
    if (!result.isNull()) {
        throw RemoteError(QCoreApplication::translate(
                              "remote", "A resposta do servidor de aplicação a %1 não é vazia.")
                              .arg(nameOf(Method::ProDelLista)));
    }
    stNrLista = number;
}

}  // namespace remote
