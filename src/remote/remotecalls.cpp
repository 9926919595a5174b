#include "remote/remotecalls.h"

#include "host/net/checkresult.h"

#include <QJsonValue>

namespace remote {

namespace {

struct FieldRow {
    const char* name;
    int size;
    bool fixedChar;
    bool visible;
    QString label;
    int width;
};

void declare(TClientDataSet& cds, std::initializer_list<FieldRow> rows) {
    for (const FieldRow& r : rows) {
        TFieldDef def;
        def.name = QString::fromLatin1(r.name);
        def.size = r.size;
        def.fixedChar = r.fixedChar;
        def.visible = r.visible;
        def.displayLabel = r.label;
        def.displayWidth = r.width;
        cds.addField(def);
    }
}

}  // namespace

QString serverName() {
    return QStringLiteral("Pla90100.rdmRelListPraEquiSubsAut");
}

void declareGrupFiliFields(TClientDataSet& cds) {
    declare(cds, {{"CDGRUPFILI", 10, false, true, QStringLiteral("Código"), 12},
                  {"NMGRUPFILI", 40, false, true, QStringLiteral("Agrupamento de Filiais"), 0}});
}

void declareFilialFields(TClientDataSet& cds) {
    declare(cds, {{"IDMARCADO", 1, true, true, QString(), 0},
                  {"CDFILIAL", 4, false, true, QStringLiteral("Código"), 8},
                  {"NMFILIAL", 50, false, true, QStringLiteral("Filial"), 0}});
}

void declarePesqServFields(TClientDataSet& cds) {
    declare(cds, {{"IDMARCADO", 1, true, true, QString(), 0},
                  {"NMFILIAL", 30, false, false, QStringLiteral("Filial"), 0},
                  {"CDFILISERV", 9, false, false, QString(), 0},
                  {"CDFILIAL", 6, false, true, QStringLiteral("Filial"), 0},
                  {"CDSERVFILI", 7, false, true, QStringLiteral("Código"), 0},
                  {"NMSERVICO", 40, false, true, QStringLiteral("Nome"), 0}});
}

void loadGrupFili(TNetConnection& conn, TClientDataSet& cds) {
    const QJsonValue result = conn.call(QStringLiteral("GetGrupFili"), {});
    cds.loadPacket(CheckResultServ(result, true, 0));
}

void loadFilial(TNetConnection& conn, TClientDataSet& cds, const QString& groupCode) {
    const QJsonValue result = conn.call(QStringLiteral("getFilial"), {RemoteArg::byVal(groupCode)});
    cds.loadPacket(CheckResultServ(result, true, 0));
}

void loadPesqServ(TNetConnection& conn, TClientDataSet& cds, QString& stFiliais,
                  const QString& groupCode) {
    // The list handed back is kept only once the packet is loaded, so a failure changes nothing.
    QString branches = stFiliais;
    const QJsonValue result = conn.call(QStringLiteral("InsFiliLista"),
                                        {RemoteArg::byRef(branches), RemoteArg::byVal(groupCode)});
    cds.loadPacket(CheckResultServ(result, true, 0));
    stFiliais = branches;
}

QString insFiliServLista(TNetConnection& conn, const QString& branchArg, const QString& serviceArg,
                         const QString& operador, const QString& groupCode) {
    QString branches = branchArg;
    QString services = serviceArg;
    const QJsonValue result = conn.call(QStringLiteral("InsFiliServLista"),
                                        {RemoteArg::byRef(branches), RemoteArg::byRef(services),
                                         RemoteArg::byVal(operador), RemoteArg::byVal(groupCode)});
    switch (result.type()) {
        case QJsonValue::String:
            return result.toString();
        case QJsonValue::Double:
            return result.toVariant().toString();
        case QJsonValue::Null:
            return QString();
        default:
            throw RemoteError(QStringLiteral(
                "The application server's answer to InsFiliServLista is not a list number."));
    }
}

void proDelLista(TNetConnection& conn, QString& stNrLista) {
    conn.call(QStringLiteral("ProDelLista"), {RemoteArg::byRef(stNrLista)});
}

}  // namespace remote
