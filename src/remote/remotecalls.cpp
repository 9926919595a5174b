#include "remote/remotecalls.h"

#include "host/data/checkresult.h"
#include "protocol/contract.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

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

// Entry i of `shown` dresses field i of the contract, so both lists need the same length and
// order. The assertion tests the length in debug builds; a field added to the contract's packet
// needs its entry added here as well.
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

// What could not be done when a method fails, in the planner's words; the method itself goes to
// the link's log.
QString failedText(Method method) {
    switch (method) {
        case Method::GetGrupFili:
            return QCoreApplication::translate(
                "remote", "Os agrupamentos de filiais não puderam ser carregados");
        case Method::getFilial:
            return QCoreApplication::translate(
                "remote", "As filiais do agrupamento não puderam ser carregadas");
        case Method::InsFiliLista:
            return QCoreApplication::translate(
                "remote", "Os serviços das filiais escolhidas não puderam ser carregados");
        case Method::InsFiliServLista:
            return QCoreApplication::translate(
                "remote", "A lista de seleção do relatório não pôde ser criada");
        case Method::ProDelLista:
            return QCoreApplication::translate(
                "remote", "A lista de seleção do relatório não pôde ser apagada");
    }
    return {};
}

// A list number as the server hands it over. Its form is the server's business: any text is
// kept as it comes, empty text included; a whole number becomes its decimal text. Only null and
// what cannot be read as text are refused.
QString listNumber(const QJsonValue& value) {
    if (value.isString()) {
        return value.toString();
    }
    if (value.isDouble()) {
        const double number = value.toDouble();
        constexpr double kExact = 9007199254740992.0;  // beyond 2^53 a double is not exact
        if (std::abs(number) < kExact && std::floor(number) == number) {
            return QString::number(qint64(number));
        }
    }
    const QString text =
        QCoreApplication::translate(
            "remote", "%1: a resposta do servidor de aplicação não é um número de lista.")
            .arg(failedText(Method::InsFiliServLista));
    qCWarning(lcLink).noquote()
        << QStringLiteral("%1: resposta recusada: %2")
               .arg(nameOf(Method::InsFiliServLista),
                    QString::fromUtf8(
                        QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).left(200)));
    throw RemoteError(text);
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
    // The second and third entries are hidden from the user but must stay, because they keep the
    // later captions lined up with their fields.
    declare(cds, Method::InsFiliLista,
            {{true, true, QString(), 0},
             {false, false, QStringLiteral("Filial"), 0},
             {false, false, QString(), 0},
             {false, true, QStringLiteral("Filial"), 0},
             {false, true, QStringLiteral("Código"), 0},
             {false, true, QStringLiteral("Nome"), 0}});
}

void loadGrupFili(TNetConnection& conn, TClientDataSet& cds) {
    cds.loadPacket(CheckResultServ(
        conn.invoke(nameOf(Method::GetGrupFili), {}, failedText(Method::GetGrupFili)), true, 0));
}

void loadFilial(TNetConnection& conn, TClientDataSet& cds, const QString& groupCode) {
    cds.loadPacket(
        CheckResultServ(conn.invoke(nameOf(Method::getFilial), {RemoteArg::byVal(groupCode)},
                                    failedText(Method::getFilial)),
                        true, 0));
}

void loadPesqServ(TNetConnection& conn, TClientDataSet& cds, QString& stFiliais,
                  const QString& groupCode) {
    // The list handed back is kept only once the packet is loaded, so a failure changes nothing.
    QString branches = stFiliais;
    RemoteValue result = conn.invoke(nameOf(Method::InsFiliLista),
                                     {RemoteArg::byRef(branches), RemoteArg::byVal(groupCode)},
                                     failedText(Method::InsFiliLista));
    cds.loadPacket(CheckResultServ(std::move(result), true, 0));
    stFiliais = branches;
}

QString insFiliServLista(TNetConnection& conn, const QString& branchArg, const QString& serviceArg,
                         const QString& operador, const QString& groupCode) {
    QString branches = branchArg;
    QString services = serviceArg;
    const QJsonValue result = conn.call(nameOf(Method::InsFiliServLista),
                                        {RemoteArg::byRef(branches), RemoteArg::byRef(services),
                                         RemoteArg::byVal(operador), RemoteArg::byVal(groupCode)},
                                        failedText(Method::InsFiliServLista));
    return listNumber(result);
}

void proDelLista(TNetConnection& conn, QString& stNrLista) {
    // Copied back only once the call succeeded.
    QString number = stNrLista;
    const QJsonValue result = conn.call(nameOf(Method::ProDelLista), {RemoteArg::byRef(number)},
                                        failedText(Method::ProDelLista));
    // The outcome is not examined: an odd answer is only logged.
    if (!result.isNull()) {
        qCWarning(lcLink).noquote()
            << QStringLiteral("%1(%2): resposta inesperada, ignorada: %3")
                   .arg(nameOf(Method::ProDelLista), stNrLista,
                        QString::fromUtf8(QJsonDocument(QJsonArray{result})
                                              .toJson(QJsonDocument::Compact)
                                              .left(200)));
    }
    stNrLista = number;
}

}  // namespace remote
