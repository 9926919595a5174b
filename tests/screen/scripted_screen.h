#pragma once

#include "host/data/clientdataset.h"
#include "host/data/netconnection.h"
#include "host/data/presenters.h"
#include "host/widgets/controls/pesqlista.h"
#include "protocol/datapacket.h"
#include "screen_fixture.h"
#include "support/presenter_doubles.h"
#include "support/scripted_server.h"

#include <QJsonValue>
#include <QList>

#include <functional>

namespace screentest {

using testsupport::ScriptedLookupList;
using testsupport::ScriptedSearchList;

inline QJsonValue packetOf(const QStringList& names, const QList<QStringList>& rows) {
    return protocol::toJson(testsupport::packetOf(names, rows));
}

inline QJsonValue groupsPacket(const QList<QStringList>& rows) {
    return packetOf({QStringLiteral("CDGRUPFILI"), QStringLiteral("NMGRUPFILI")}, rows);
}

// Branches in the order given, each named after its code.
inline QJsonValue branchesPacket(const QStringList& codes) {
    QList<QStringList> rows;
    for (const QString& code : codes) {
        rows.append({QStringLiteral(" "), code, QStringLiteral("Filial ") + code});
    }
    return packetOf(
        {QStringLiteral("IDMARCADO"), QStringLiteral("CDFILIAL"), QStringLiteral("NMFILIAL")},
        rows);
}

// Services given as branch code + service code ("0001002").
inline QJsonValue servicesPacket(const QStringList& keys) {
    QList<QStringList> rows;
    for (const QString& key : keys) {
        rows.append({QStringLiteral(" "), QStringLiteral("Filial"), key, key.left(4), key.mid(4),
                     QStringLiteral("Serviço ") + key});
    }
    return packetOf(
        {QStringLiteral("IDMARCADO"), QStringLiteral("NMFILIAL"), QStringLiteral("CDFILISERV"),
         QStringLiteral("CDFILIAL"), QStringLiteral("CDSERVFILI"), QStringLiteral("NMSERVICO")},
        rows);
}

// The created screen talking to a scripted application server, with scripted lookup and search
// lists and the screen instance published as the package publishes it.
class ScriptedScreen : public ScreenFixture {
protected:
    void SetUp() override {
        ScreenFixture::SetUp();
        ui->netRelListPraEquiSubsAut->setConnectorFactory(server.factory());
        frmRelPratoEqui = screen.get();
        lookup.busy = &presenters.busy;
        lookup.mark = QList<int>{};      // a confirmed list keeps only the rows a test marks
        presenters.busy.events.clear();  // what creation showed is not under test
    }
    void TearDown() override {
        frmRelPratoEqui = nullptr;
        ScreenFixture::TearDown();
    }

    // The focus sits on a control whose leaving validates nothing, so a move is seen.
    void focusElsewhere() {
        ui->chbPadrao->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), ui->chbPadrao);
    }

    QStringList cdsCodes(TClientDataSet* cds, const QString& field) {
        QStringList codes;
        const int column = cds->fieldIndex(field);
        for (int row = 0; row < cds->RecordCount(); ++row) {
            codes.append(cds->cell(row, column));
        }
        return codes;
    }

    testsupport::ScriptedServer server;
    ScriptedLookupList lookup;
    ScriptedSearchList search;
};

inline const QString kBusyBranches = QStringLiteral("show:6:Carregando dados das filiais...");
inline const QString kBusyServices = QStringLiteral("show:6:Carregando serviços...");
inline const QString kHide = QStringLiteral("hide");

}  // namespace screentest
