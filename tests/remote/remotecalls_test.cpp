/*
 * Runs the remote calls against a scripted server and checks both directions of each call: the
 * parameters that went out, and what came back as rows, handed-back strings, exceptions or log
 * lines. A test scripts its answers by method name first, because the first call on a Link opens
 * the connection and is answered at once. Datasets have their fields declared before they are
 * given rows or loaded. The failure tests pin down what a bad answer may change and how loudly it
 * is reported.
 */
#include "remote/remotecalls.h"
#include "host/data/errors.h"
#include "protocol/datapacket.h"
#include "support/log_capture.h"
#include "support/qt_printers.h"
#include "support/recording_presenters.h"
#include "support/scripted_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// One expected field, with the defaults written out rather than implied. IDMARCADO declares
// neither label nor width, so its row repeats the name and the size 1, while CDFILIAL in the
// branch dataset has size 4 but width 8.
struct Declared {
    QString name;
    int size;
    bool fixedChar;
    bool visible;
    QString label;  // as shown: the name when none is declared
    int width;      // as shown: the size when none is declared
};

// Compares position by position, so the order of the declarations is checked along with their
// contents. The fatal assertion leaves only this helper; the calling test goes on to its next
// dataset.
void expectFields(const TClientDataSet& cds, const std::vector<Declared>& expected) {
    // The loop runs to the length of the expected list and indexes the dataset's fields with it,
    // so a dataset with fewer fields has to stop here.
    ASSERT_EQ(cds.fields().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const TField* f = cds.fields()[i];
        const Declared& e = expected[i];
        SCOPED_TRACE(e.name.toStdString());
        EXPECT_EQ(f->fieldName(), e.name);
        EXPECT_EQ(f->size(), e.size);
        EXPECT_EQ(f->fixedChar(), e.fixedChar);
        EXPECT_EQ(f->visible(), e.visible);
        EXPECT_EQ(f->displayLabel(), e.label);
        EXPECT_EQ(f->displayWidth(), e.width);
    }
}

using testsupport::packetOf;

// The same order in which declareFilialFields declares the fields. Packets built with it therefore
// say nothing about matching columns by name; the test with shuffled columns covers that.
QStringList filialColumns() {
    return {QStringLiteral("IDMARCADO"), QStringLiteral("CDFILIAL"), QStringLiteral("NMFILIAL")};
}

// A connection to a scripted server, opened as the screen opens it.
struct Link {
    // Only prepares the connection. Nothing is opened here, so a test can still script answers or
    // refusals before its first call connects.
    Link() {
        conn.ServerName = remote::serverName();
        // With this off, a refused connect shows only as Connected() being false, which the
        // reconnect test relies on.
        conn.ThrowException = false;
        conn.setConnectorFactory(server.factory());
        // Host and port are filled in while connecting, and reach the server's record as
        // "appserver:9010". The lambda holds this, so a Link must stay where it was built and not
        // be copied or moved.
        conn.BeforeConnect = [this](QObject*) {
            conn.setHost(QStringLiteral("appserver"));
            conn.setPort(9010);
        };
    }
    // Declared before conn and so destroyed after it: the connection uses a connector from this
    // server's factory and must go first.
    testsupport::ScriptedServer server;
    TNetConnection conn;
};

}  // namespace

TEST(RemoteCalls, FieldDeclarationsOfTheClientDatasets) {
    TClientDataSet grupFili;
    remote::declareGrupFiliFields(grupFili);
    expectFields(grupFili,
                 {{QStringLiteral("CDGRUPFILI"), 10, false, true, QStringLiteral("Código"), 12},
                  {QStringLiteral("NMGRUPFILI"), 40, false, true,
                   QStringLiteral("Agrupamento de Filiais"), 40}});
    TClientDataSet filial;
    remote::declareFilialFields(filial);
    expectFields(filial,
                 {{QStringLiteral("IDMARCADO"), 1, true, true, QStringLiteral("IDMARCADO"), 1},
                  {QStringLiteral("CDFILIAL"), 4, false, true, QStringLiteral("Código"), 8},
                  {QStringLiteral("NMFILIAL"), 50, false, true, QStringLiteral("Filial"), 50}});
    // The same column name is declared differently per dataset: CDFILIAL has size 4 and the label
    // "Código" among the branches, but size 6 and the label "Filial" here, where NMFILIAL and
    // CDFILISERV are hidden.
    TClientDataSet pesqServ;
    remote::declarePesqServFields(pesqServ);
    expectFields(pesqServ,
                 {{QStringLiteral("IDMARCADO"), 1, true, true, QStringLiteral("IDMARCADO"), 1},
                  {QStringLiteral("NMFILIAL"), 30, false, false, QStringLiteral("Filial"), 30},
                  {QStringLiteral("CDFILISERV"), 9, false, false, QStringLiteral("CDFILISERV"), 9},
                  {QStringLiteral("CDFILIAL"), 6, false, true, QStringLiteral("Filial"), 6},
                  {QStringLiteral("CDSERVFILI"), 7, false, true, QStringLiteral("Código"), 7},
                  {QStringLiteral("NMSERVICO"), 40, false, true, QStringLiteral("Nome"), 40}});
}

TEST(RemoteCalls, LoadsReplaceTheRowsWithThePacket) {
    Link link;
    link.server.answer(
        QStringLiteral("GetGrupFili"),
        protocol::toJson(packetOf({QStringLiteral("CDGRUPFILI"), QStringLiteral("NMGRUPFILI")},
                                  {{QStringLiteral("0000000001"), QStringLiteral("Sul")}})));
    link.server.answer(
        QStringLiteral("getFilial"),
        protocol::toJson(packetOf(filialColumns(),
                                  {{QString(), QStringLiteral("0001"), QStringLiteral("Centro")},
                                   {QString(), QStringLiteral("0002"), QStringLiteral("Norte")}})));
    TClientDataSet grupFili;
    remote::declareGrupFiliFields(grupFili);
    // A stale row put in before the load. Had the load appended, the count below would be 2; a
    // count of 1 with "Sul" in it shows that the rows were replaced.
    grupFili.setRows({{QStringLiteral("old"), QStringLiteral("old")}});
    remote::loadGrupFili(link.conn, grupFili);
    ASSERT_EQ(grupFili.RecordCount(), 1);
    EXPECT_EQ(grupFili.cell(0, 1), QStringLiteral("Sul"));

    TClientDataSet filial;
    remote::declareFilialFields(filial);
    remote::loadFilial(link.conn, filial, QString());
    ASSERT_EQ(filial.RecordCount(), 2);
    // Row and column count from zero: this is the second branch's CDFILIAL, the middle one of the
    // three fields.
    EXPECT_EQ(filial.cell(1, 1), QStringLiteral("0002"));

    // Fatal because the lines below index into the recorded calls.
    ASSERT_EQ(link.server.calls.size(), 2);
    EXPECT_EQ(link.server.calls[0].module, QStringLiteral("Pla90100.rdmRelListPraEquiSubsAut"));
    EXPECT_EQ(link.server.methods(),
              (QStringList{QStringLiteral("GetGrupFili"), QStringLiteral("getFilial")}));
    EXPECT_TRUE(link.server.calls[0].params.isEmpty());
    EXPECT_EQ(link.server.calls[1].params, QStringList{QString()});  // empty group code sent as is
    // One entry for two calls: the second load reuses the connection that the first one opened.
    EXPECT_EQ(link.server.connects, QStringList{QStringLiteral("appserver:9010")});
}

// The packet names its columns: declared in another order than the dataset's fields (and as
// many), each field still takes its own column.
TEST(RemoteCalls, PacketColumnsInAnotherOrderFillEachFieldFromItsOwn) {
    Link link;
    // Here NMFILIAL comes first. Filling by position would put "Centro" into IDMARCADO and still
    // give the right number of rows, so only the cell values can tell the difference.
    link.server.answer(
        QStringLiteral("getFilial"),
        protocol::toJson(packetOf(
            {QStringLiteral("NMFILIAL"), QStringLiteral("IDMARCADO"), QStringLiteral("CDFILIAL")},
            {{QStringLiteral("Centro"), QStringLiteral("S"), QStringLiteral("0001")},
             {QStringLiteral("Norte"), QStringLiteral("N"), QStringLiteral("0002")}})));
    // The six columns come in exactly the reverse of the declared order, so no field sits at its
    // own position by chance.
    link.server.answer(
        QStringLiteral("InsFiliLista"),
        protocol::toJson(packetOf(
            {QStringLiteral("NMSERVICO"), QStringLiteral("CDSERVFILI"), QStringLiteral("CDFILIAL"),
             QStringLiteral("CDFILISERV"), QStringLiteral("NMFILIAL"), QStringLiteral("IDMARCADO")},
            {{QStringLiteral("Almoço"), QStringLiteral("002"), QStringLiteral("0001"),
              QStringLiteral("0001002"), QStringLiteral("Centro"), QStringLiteral("N")}})));
    TClientDataSet filial;
    remote::declareFilialFields(filial);
    remote::loadFilial(link.conn, filial, QString());
    ASSERT_EQ(filial.RecordCount(), 2);
    const QStringList second{filial.cell(1, 0), filial.cell(1, 1), filial.cell(1, 2)};
    EXPECT_EQ(second,
              (QStringList{QStringLiteral("N"), QStringLiteral("0002"), QStringLiteral("Norte")}));

    TClientDataSet services;
    remote::declarePesqServFields(services);
    // A named variable because loadPesqServ writes the branch list back through this argument; a
    // temporary would not bind to it.
    QString branches = QStringLiteral("0001_");
    remote::loadPesqServ(link.conn, services, branches, QString());
    ASSERT_EQ(services.RecordCount(), 1);
    QStringList row;
    // Six is the number of fields declarePesqServFields declares. Reading them in field order
    // turns the reversed packet row back into N, Centro, 0001002, 0001, 002, Almoço.
    for (int column = 0; column < 6; ++column) {
        row.append(services.cell(0, column));
    }
    EXPECT_EQ(row, (QStringList{QStringLiteral("N"), QStringLiteral("Centro"),
                                QStringLiteral("0001002"), QStringLiteral("0001"),
                                QStringLiteral("002"), QStringLiteral("Almoço")}));
}

TEST(RemoteCalls, InsFiliListaKeepsTheBranchListHandedBack) {
    Link link;
    const QStringList columns = {QStringLiteral("IDMARCADO"),  QStringLiteral("NMFILIAL"),
                                 QStringLiteral("CDFILISERV"), QStringLiteral("CDFILIAL"),
                                 QStringLiteral("CDSERVFILI"), QStringLiteral("NMSERVICO")};
    // This answer is computed from the parameters received. The first part of the reply is the
    // result, the second the parameters as handed back: "0001" comes back as "0001,0003" and the
    // group code unchanged.
    link.server.answer(QStringLiteral("InsFiliLista"), [&](const QStringList& params) {
        return testsupport::ScriptedServer::Reply{
            protocol::toJson(packetOf(
                columns,
                {{QString(), QStringLiteral("Centro"), QStringLiteral("0001002"),
                  QStringLiteral("0001"), QStringLiteral("002"), QStringLiteral("Almoço")}})),
            QStringList{params[0] + QStringLiteral(",0003"), params[1]}};
    });
    TClientDataSet pesqServ;
    remote::declarePesqServFields(pesqServ);
    QString stFiliais = QStringLiteral("0001");
    remote::loadPesqServ(link.conn, pesqServ, stFiliais, QStringLiteral("0000000001"));
    EXPECT_EQ(stFiliais, QStringLiteral("0001,0003"));
    // The record holds what was sent, so it still reads "0001" although the caller's variable has
    // been overwritten by now.
    EXPECT_EQ(link.server.calls[0].params,
              (QStringList{QStringLiteral("0001"), QStringLiteral("0000000001")}));
    ASSERT_EQ(pesqServ.RecordCount(), 1);
    EXPECT_EQ(pesqServ.cell(0, 2), QStringLiteral("0001002"));
}

// Whatever fails, the dataset and the branch list stay as they were.
TEST(RemoteCalls, AFailedLoadChangesNothing) {
    // One way for the load to fail. The script is applied to a new server for each case, so no
    // case sees another's answers.
    struct Case {
        const char* name;
        std::function<void(testsupport::ScriptedServer&)> script;
        bool aborts;  // refused packet: shown, then EAbort; else RemoteCallError
    };
    const std::vector<Case> cases = {
        {"error answer",
         [](testsupport::ScriptedServer& s) {
             s.failWith(QStringLiteral("InsFiliLista"), protocol::errc::ApplicationError,
                        QStringLiteral("Branch list too long."));
         },
         false},
        {"link broken",
         [](testsupport::ScriptedServer& s) {
             s.breakLink(QStringLiteral("InsFiliLista"), QStringLiteral("no answer within 10 ms"));
         },
         false},
        {"not a packet",
         [](testsupport::ScriptedServer& s) {
             // The call itself succeeds and hands back "changed" as the branch list; only the
             // packet is unreadable. The list may therefore be taken over only once the packet has
             // been accepted, or the check of stFiliais below would find "changed".
             s.answer(QStringLiteral("InsFiliLista"), [](const QStringList&) {
                 return testsupport::ScriptedServer::Reply{
                     QStringLiteral("oops"), QStringList{QStringLiteral("changed"), QString()}};
             });
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::PresenterScope presenters;
        Link link;
        c.script(link.server);
        TClientDataSet pesqServ;
        remote::declarePesqServFields(pesqServ);
        // A row that is already there before the failing call. Finding "Jantar" again afterwards
        // shows that the load did not clear the dataset before it knew the answer was good.
        pesqServ.setRows(
            {{QString(), QStringLiteral("F"), QStringLiteral("0001001"), QStringLiteral("0001"),
              QStringLiteral("001"), QStringLiteral("Jantar")}});
        QString stFiliais = QStringLiteral("0001");
        if (c.aborts) {
            // EAbort means the user has already been told, hence exactly one shown error. A caller
            // that showed another message for it would report the same failure twice.
            EXPECT_THROW(remote::loadPesqServ(link.conn, pesqServ, stFiliais, QString()), EAbort);
            EXPECT_EQ(presenters.errors.shown.size(), 1);
        } else {
            // Here nothing has been shown yet: the exception carries the failure, and presenting
            // it is left to the caller.
            EXPECT_THROW(remote::loadPesqServ(link.conn, pesqServ, stFiliais, QString()),
                         RemoteCallError);
            EXPECT_TRUE(presenters.errors.shown.isEmpty());
        }
        EXPECT_EQ(stFiliais, QStringLiteral("0001"));
        ASSERT_EQ(pesqServ.RecordCount(), 1);
        EXPECT_EQ(pesqServ.cell(0, 5), QStringLiteral("Jantar"));
    }
}

TEST(RemoteCalls, InsFiliServListaDropsTheCopiesAndKeepsAnyTextAsTheNumber) {
    struct Case {
        const char* name;
        // A JSON number is turned into plain digits, 12 into "12", while text passes through
        // untouched, so "0005" keeps its zeros. Zero and empty text are valid answers, not
        // failures.
        QJsonValue value;
        QString number;
    };
    // The number's form is the server's: any text is kept as it comes.
    const Case cases[] = {{"number", 12, QStringLiteral("12")},
                          {"zero", 0, QStringLiteral("0")},
                          {"text", QStringLiteral("0005"), QStringLiteral("0005")},
                          {"letters", QStringLiteral("L-17"), QStringLiteral("L-17")},
                          {"empty text", QString(), QString()},
                          {"text zero", QStringLiteral("0"), QStringLiteral("0")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Link link;
        // The reply hands back "X" and "Y" for the branches and services. Both variables below are
        // const, so these copies have nowhere to go, and the returned number is the only result.
        link.server.answer(QStringLiteral("InsFiliServLista"), [&c](const QStringList&) {
            return testsupport::ScriptedServer::Reply{
                c.value, QStringList{QStringLiteral("X"), QStringLiteral("Y"),
                                     QStringLiteral("DEMO"), QString()}};
        });
        const QString branches = QStringLiteral("0001");
        const QString services = QStringLiteral("0001002");
        EXPECT_EQ(remote::insFiliServLista(link.conn, branches, services, QStringLiteral("DEMO"),
                                           QString()),
                  c.number);
        EXPECT_EQ(link.server.calls[0].params,
                  (QStringList{QStringLiteral("0001"), QStringLiteral("0001002"),
                               QStringLiteral("DEMO"), QString()}));
    }
}

TEST(RemoteCalls, InsFiliServListaRefusesNullAndWhatIsNotText) {
    // Null is refused here although it is the normal answer to ProDelLista. 1.5 is not whole;
    // 1e300 is whole as a double but far beyond any integer type, so testing for a fraction alone
    // would let it through.
    const QJsonValue refused[] = {QJsonValue(), QJsonValue(true), QJsonValue(1.5),
                                  QJsonValue(1e300), QJsonValue(QJsonArray{1})};
    for (const QJsonValue& value : refused) {
        // The value is wrapped in an array because a QJsonDocument holds an array or an object at
        // its top, not a bare value.
        SCOPED_TRACE(QJsonDocument(QJsonArray{value}).toJson().toStdString());
        Link link;
        link.server.answer(QStringLiteral("InsFiliServLista"), value);
        testsupport::LogCapture log;
        try {
            remote::insFiliServLista(link.conn, QStringLiteral("T"), QStringLiteral("T"),
                                     QStringLiteral("DEMO"), QString());
            // Reached only when the call returns normally. Without it, an accepted bad value would
            // pass, since the message checks sit in the handler.
            ADD_FAILURE() << "accepted";
        } catch (const RemoteError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("A lista de seleção do relatório não pôde ser "
                                                  "criada: a resposta do servidor de aplicação "
                                                  "não é um número de lista."));
        }
        // The user's message does not name the remote method; the log line does, and there must be
        // exactly one for each refusal.
        ASSERT_EQ(log.linesOf("pla90100.link").size(), 1);
        EXPECT_TRUE(log.linesOf("pla90100.link")
                        .first()
                        .startsWith(QStringLiteral("InsFiliServLista: resposta recusada")));
    }
}

TEST(RemoteCalls, ProDelListaPassesTheNumberByReference) {
    Link link;
    // A null result is what this procedure is expected to return, so nothing is logged. The
    // handed-back "0" still replaces the caller's text.
    link.server.answer(QStringLiteral("ProDelLista"), [](const QStringList&) {
        return testsupport::ScriptedServer::Reply{QJsonValue(), QStringList{QStringLiteral("0")}};
    });
    QString stNrLista;  // no list was made: empty text goes out as it is
    testsupport::LogCapture log;
    remote::proDelLista(link.conn, stNrLista);
    EXPECT_EQ(link.server.calls[0].params, QStringList{QString()});
    EXPECT_EQ(stNrLista, QStringLiteral("0"));
    EXPECT_TRUE(log.linesOf("pla90100.link").isEmpty());
}

TEST(RemoteCalls, ProDelListaOnlyLogsAnOddAnswer) {
    // Anything but null counts as odd, even the harmless-looking "ok" and 1. The deletion is not
    // undone or reported to the user for it: no exception, no shown error, one log line.
    const QJsonValue odd[] = {QJsonValue(QStringLiteral("ok")), QJsonValue(1),
                              QJsonValue(QJsonObject{{QStringLiteral("a"), 1}})};
    for (const QJsonValue& value : odd) {
        SCOPED_TRACE(QJsonDocument(QJsonArray{value}).toJson().toStdString());
        Link link;
        link.server.answer(QStringLiteral("ProDelLista"), [&value](const QStringList&) {
            return testsupport::ScriptedServer::Reply{value, QStringList{QStringLiteral("8")}};
        });
        testsupport::PresenterScope presenters;
        testsupport::LogCapture log;
        QString stNrLista = QStringLiteral("7");
        EXPECT_NO_THROW(remote::proDelLista(link.conn, stNrLista));
        EXPECT_EQ(stNrLista, QStringLiteral("8"));  // the handed-back text, as on any answer
        EXPECT_TRUE(presenters.errors.shown.isEmpty());
        const QStringList lines = log.linesOf("pla90100.link");
        ASSERT_EQ(lines.size(), 1);
        // The line names 7, the number that was sent, though the variable already holds 8. The
        // call has to keep the old text for the log before it takes over the new one.
        EXPECT_TRUE(lines.first().startsWith(QStringLiteral("ProDelLista(7): resposta inesperada")))
            << lines.first().toStdString();
    }
}

TEST(RemoteCalls, ACallWhileClosedConnectsAgain) {
    Link link;
    link.server.answer(QStringLiteral("ProDelLista"), QJsonValue());
    // While this holds a text, each connect is refused with it; reset() lets connects through
    // again.
    link.server.refuseConnects = QStringLiteral("the connection was refused");
    link.conn.setConnected(true);  // ThrowException off: silent
    EXPECT_FALSE(link.conn.Connected());
    link.server.refuseConnects.reset();
    QString number = QStringLiteral("3");
    // Finds the connection closed after the refused attempt and opens it: first connect. Closing
    // it below gives the one disconnect, and the second call opens it again, which makes two
    // connects beside the one refusal.
    remote::proDelLista(link.conn, number);
    link.conn.setConnected(false);
    remote::proDelLista(link.conn, number);
    EXPECT_EQ(link.server.refusedConnects, 1);
    EXPECT_EQ(link.server.connects.size(), 2);
    EXPECT_EQ(link.server.disconnects, 1);
}
