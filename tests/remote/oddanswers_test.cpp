// Answers a broken or foreign server could send, over a real socket, for each of the five
// methods: each gives a message that says what is wrong, and nothing of the screen's data changes.
#include "host/data/errors.h"
#include "protocol/contract.h"
#include "remote/remotecalls.h"
#include "support/fake_server.h"
#include "support/log_capture.h"
#include "support/qt_printers.h"
#include "support/recording_presenters.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

namespace contract = protocol::contract;
using contract::Method;

// Joins the line as text, so valueJson can be any JSON, not just what a real encoder would write.
// QJsonDocument serialises only arrays and objects, so the id is wrapped in an array and its
// brackets cut off: [7] gives 7. The closing newline ends the line for the reader.
QByteArray answerLine(const QJsonValue& id, const QByteArray& valueJson, const QJsonArray& params) {
    return R"({"jsonrpc":"2.0","id":)" +
           QJsonDocument(QJsonArray{id}).toJson(QJsonDocument::Compact).mid(1).chopped(1) +
           R"(,"result":{"value":)" + valueJson + R"(,"params":)" +
           QJsonDocument(params).toJson(QJsonDocument::Compact) + "}}\n";
}

// One odd answer and the text expected in the error for each kind of return value. A reason is a
// fragment of the message, and an empty one marks the answer as acceptable for that kind, so the
// pair is skipped.
struct Odd {
    const char* name;
    // The line sent for the request; empty: the line is cut and the connection closed.
    std::function<QByteArray(const QJsonObject& request)> line;
    // What the message says, by what the method returns.
    QString packetReason;
    QString textReason;
    QString nullReason;
};

// Repeats the request's id and params, so that the value is the one odd thing about the answer.
QByteArray withValue(const QJsonObject& request, const QByteArray& valueJson) {
    return answerLine(request.value(QStringLiteral("id")), valueJson,
                      request.value(QStringLiteral("params")).toArray());
}

// The module's connection to the fake server on loopback.
void pointAt(TNetConnection& conn, quint16 port) {
    conn.ServerName = remote::serverName();
    conn.setHost(QStringLiteral("127.0.0.1"));
    conn.setPort(port);
    conn.setConnectTimeoutMs(5000);
    conn.setCallTimeoutMs(5000);
}

// The screen's state one call may touch, and whether it is as it was.
struct ScreenState {
    // Each dataset gets one known row, its values in the order of the declared columns, so both a
    // cleared and a partly loaded dataset differ from it.
    ScreenState() {
        remote::declareGrupFiliFields(groups);
        groups.setRows({{QStringLiteral("0000000001"), QStringLiteral("Rede")}});
        remote::declareFilialFields(branches);
        branches.setRows({{QStringLiteral(" "), QStringLiteral("0001"), QStringLiteral("Centro")}});
        remote::declarePesqServFields(services);
        services.setRows(
            {{QStringLiteral(" "), QStringLiteral("Centro"), QStringLiteral("0001001"),
              QStringLiteral("0001"), QStringLiteral("001"), QStringLiteral("Almoço")}});
    }
    // Calls the remote function for the method on this object's own data, so expectUnchanged can
    // tell afterwards whether a failed call touched it. The switch has no default, so a compiler
    // can warn when a Method is added.
    void call(Method method, TNetConnection& conn) {
        switch (method) {
            case Method::GetGrupFili:
                return remote::loadGrupFili(conn, groups);
            case Method::getFilial:
                return remote::loadFilial(conn, branches, QStringLiteral("0000000001"));
            case Method::InsFiliLista:
                return remote::loadPesqServ(conn, services, stFiliais, QString());
            case Method::InsFiliServLista:
                // The assignment takes place only when the call returns; when it throws, stNrLista
                // keeps 42.
                stNrLista = remote::insFiliServLista(conn, QStringLiteral("T"), QStringLiteral("T"),
                                                     QStringLiteral("DEMO"), QString());
                return;
            case Method::ProDelLista:
                return remote::proDelLista(conn, stNrLista);
        }
    }
    void expectUnchanged() {
        EXPECT_EQ(groups.RecordCount(), 1);
        EXPECT_EQ(groups.cell(0, 1), QStringLiteral("Rede"));
        EXPECT_EQ(branches.RecordCount(), 1);
        EXPECT_EQ(branches.cell(0, 2), QStringLiteral("Centro"));
        EXPECT_EQ(services.RecordCount(), 1);
        EXPECT_EQ(services.cell(0, 5), QStringLiteral("Almoço"));
        EXPECT_EQ(stFiliais, QStringLiteral("0001_"));
        EXPECT_EQ(stNrLista, QStringLiteral("42"));
    }

    TClientDataSet groups;
    TClientDataSet branches;
    TClientDataSet services;
    // expectUnchanged compares with these same literals; change them together.
    QString stFiliais = QStringLiteral("0001_");
    QString stNrLista = QStringLiteral("42");
};

// Pairs each method of the contract with each odd answer, on a new server, connection and state
// per pair, so one failure cannot colour the next. ProDelLista, for instance, runs only with the
// wrong id, the batch and the torn line, since its other six reasons are empty.
TEST(OddAnswers, GiveAMessageAndChangeNothing) {
    const QString notPacket = QStringLiteral("não é um pacote de dados");
    const QString noList = QStringLiteral("não é um número de lista");
    // ProDelLista's answer is not examined (its odd answers are only logged): it fails only
    // where the answer itself is broken.
    const QString notEmpty;
    const QList<Odd> odds = {
        {"text",
         [](const QJsonObject& r) { return withValue(r, "\"oops\""); },
         notPacket,
         {},
         notEmpty},
        {"packet",
         [](const QJsonObject& r) {
             // A well-formed packet whose column X none of the datasets declares, so it passes as
             // a packet and fails at the column lookup.
             return withValue(r, R"({"fields":[{"name":"X","size":1}],"rows":[["1"]]})");
         },
         QStringLiteral("não tem a coluna"), noList, notEmpty},
        {"object", [](const QJsonObject& r) { return withValue(r, R"({"a":1})"); },
         QStringLiteral("não traz os campos ou as linhas"), noList, notEmpty},
        {"array", [](const QJsonObject& r) { return withValue(r, "[1,2]"); }, notPacket, noList,
         notEmpty},
        {"null", [](const QJsonObject& r) { return withValue(r, "null"); }, notPacket, noList, {}},
        {"huge number", [](const QJsonObject& r) { return withValue(r, "1e300"); }, notPacket,
         noList, notEmpty},
        {"wrong id",
         [](const QJsonObject& r) {
             // The value "1" is a plain number, as a list number is, so for a text method the id
             // alone is wrong: request 1 is answered as 8.
             return answerLine(r.value(QStringLiteral("id")).toInteger() + 7, "\"1\"",
                               r.value(QStringLiteral("params")).toArray());
         },
         QStringLiteral("traz o id"), QStringLiteral("traz o id"), QStringLiteral("traz o id")},
        {"answers as a batch",
         [](const QJsonObject& r) { return "[" + withValue(r, "null").chopped(1) + "]\n"; },
         QStringLiteral("não é um objeto de resposta JSON-RPC"),
         QStringLiteral("não é um objeto de resposta JSON-RPC"),
         QStringLiteral("não é um objeto de resposta JSON-RPC")},
        {"torn line", [](const QJsonObject& r) { return withValue(r, "null").left(30); },
         QStringLiteral("no meio da resposta"), QStringLiteral("no meio da resposta"),
         QStringLiteral("no meio da resposta")},
    };
    for (const contract::MethodSpec& method : contract::methods()) {
        const QString name = contract::methodName(method.method);
        for (const Odd& odd : odds) {
            const QString reason = method.returns == contract::Returns::Packet ? odd.packetReason
                                   : method.returns == contract::Returns::Text ? odd.textReason
                                                                               : odd.nullReason;
            if (reason.isEmpty()) {
                continue;  // the right answer for this method
            }
            SCOPED_TRACE(name.toStdString() + ": " + odd.name);
            // The server takes one connection, reads one request and sends one line. The lambda
            // refers to odd, which stays alive because join() waits for the session within the
            // same round.
            FakeServer server([&odd](FakeServer::Session& s) {
                if (!s.accept()) {
                    return;
                }
                const QJsonObject request = s.readRequest();
                s.send(odd.line(request));
                // Needed for the torn line: with a one-digit id its 30 bytes stop at "resul, with
                // no newline, and the close tells the client that no more will come. Otherwise it
                // would wait until the call timeout.
                s.close();
            });
            testsupport::PresenterScope presenters;
            TNetConnection conn;
            pointAt(conn, server.port());
            ScreenState state;
            QString message;
            try {
                state.call(method.method, conn);
                ADD_FAILURE() << "accepted";
            } catch (const EAbort&) {
                // Shown, then the operation ends.
                ASSERT_EQ(presenters.errors.shown.size(), 1);
                message = presenters.errors.texts().join(QLatin1Char('\n'));
            } catch (const HostError& e) {
                // An error arrives in one of two ways: EAbort after the message was shown, or
                // HostError carrying a message not shown yet. A message both shown and thrown
                // could reach the user twice.
                EXPECT_TRUE(presenters.errors.shown.isEmpty());
                message = e.message();
            }
            server.join();
            EXPECT_TRUE(message.contains(reason)) << message.toStdString();
            state.expectUnchanged();
        }
    }
}

}  // namespace

namespace {

// The size limit must stop the client whether or not the line's end has come. In the second case
// only the newline is missing, so a client that checked the size after reading a whole line would
// go on waiting.
TEST(OddAnswers, AnAnswerAboveTheLimitSaysWhatCouldNotBeFetchedAndLogsTheMethod) {
    struct Case {
        const char* name;
        bool lineEnds;  // the whole line came, or only its first part so far
    };
    for (const Case c : {Case{"whole line", true}, Case{"line still coming", false}}) {
        SCOPED_TRACE(c.name);
        FakeServer server([&c](FakeServer::Session& s) {
            if (!s.accept()) {
                return;
            }
            const QJsonObject request = s.readRequest();
            // Each repeated row is 22 bytes, so 200 of them make 4400, above the 4000 set below.
            // Each ends in a comma, which is why the text closes with one more row.
            const QByteArray rows = QByteArray(R"([" ","0001","Centro"],)").repeated(200);
            QByteArray line =
                withValue(request, R"({"fields":[{"name":"IDMARCADO","size":1},)"
                                   R"({"name":"CDFILIAL","size":4},{"name":"NMFILIAL","size":50}],)"
                                   R"("rows":[)" +
                                       rows + R"([" ","0002","Norte"]]})");
            s.send(c.lineEnds ? line : line.chopped(1));
            // Leaves the closing to the client. If the server closed first, the unfinished line
            // would look like a torn answer instead of one above the limit.
            s.waitForClientClose();
        });
        testsupport::PresenterScope presenters;
        testsupport::LogCapture log;
        TNetConnection conn;
        pointAt(conn, server.port());
        conn.setMaxAnswerBytes(4000);
        ScreenState state;
        try {
            state.call(Method::getFilial, conn);
            ADD_FAILURE() << "accepted";
        } catch (const RemoteError& e) {
            // The planner reads what could not be fetched; the method is in the log.
            EXPECT_TRUE(e.message().startsWith(
                QStringLiteral("As filiais do agrupamento não puderam ser carregadas")))
                << e.message().toStdString();
            EXPECT_FALSE(e.message().contains(QStringLiteral("getFilial")))
                << e.message().toStdString();
            EXPECT_TRUE(log.linesOf("pla90100.link")
                            .join(QLatin1Char('\n'))
                            .contains(QStringLiteral("getFilial")));
            EXPECT_TRUE(e.message().contains(QStringLiteral("limite de 4000 bytes")))
                << e.message().toStdString();
        }
        EXPECT_FALSE(conn.Connected());  // the rest of the answer is not read as the next one
        server.join();
        state.expectUnchanged();
    }
}

}  // namespace
