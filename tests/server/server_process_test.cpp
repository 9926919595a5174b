// The real pla90100-server process, driven over loopback TCP with a bare line client.
#include "jsonrpcexamples.h"
#include "requestfuzz.h"
#include "support/serverprocess.h"

#include "protocol/datapacket.h"
#include "protocol/jsonrpc.h"
#include "support/engines.h"
#include "support/qt_printers.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>

namespace {

using protocol::PacketField;
using servertest::RawClient;
using servertest::ServerProcess;
using testsupport::TestEngine;

const QList<PacketField> kGroupFields{{QStringLiteral("CDGRUPFILI"), 10},
                                      {QStringLiteral("NMGRUPFILI"), 40}};
const QList<PacketField> kBranchFields{{QStringLiteral("IDMARCADO"), 1},
                                       {QStringLiteral("CDFILIAL"), 4},
                                       {QStringLiteral("NMFILIAL"), 50}};
const QList<PacketField> kServiceFields{
    {QStringLiteral("IDMARCADO"), 1},  {QStringLiteral("NMFILIAL"), 30},
    {QStringLiteral("CDFILISERV"), 9}, {QStringLiteral("CDFILIAL"), 6},
    {QStringLiteral("CDSERVFILI"), 7}, {QStringLiteral("NMSERVICO"), 40}};

// A database for one test, the server's address of it, and a direct connection to check rows.
class ServerTest : public ::testing::Test {
protected:
    void prepare(const TestEngine& engine) {
        ASSERT_NO_FATAL_FAILURE(testsupport::makeDatabase(engine, {}, {}, m_db));
        m_database = m_db.serverAddress;
    }

    void TearDown() override {
        for (auto& server : m_servers) {
            EXPECT_EQ(server->stop(), 0) << server->errors().toStdString();
        }
    }

    ServerProcess& startServer(const QStringList& extra = {}, int fileLimit = 0) {
        m_servers.push_back(std::make_unique<ServerProcess>());
        ServerProcess& server = *m_servers.back();
        server.setFileLimit(fileLimit);
        const bool started = server.start(m_db.serverArguments(extra), m_db.serverEnvironment());
        EXPECT_TRUE(started) << server.output().toStdString() << server.errors().toStdString();
        return server;
    }

    // One value of the first row of `sql`, run directly on the test's database.
    QVariant scalar(const QString& sql, const QVariantList& values = {}) {
        QSqlQuery query(m_db.db());
        query.prepare(sql);
        for (const QVariant& v : values) {
            query.addBindValue(v);
        }
        if (!query.exec() || !query.next()) {
            ADD_FAILURE() << sql.toStdString() << ": " << query.lastError().text().toStdString();
            return {};
        }
        return query.value(0);
    }

    void execute(const QString& sql, const QVariantList& values = {}) {
        QSqlQuery query(m_db.db());
        query.prepare(sql);
        for (const QVariant& v : values) {
            query.addBindValue(v);
        }
        ASSERT_TRUE(query.exec()) << sql.toStdString() << ": "
                                  << query.lastError().text().toStdString();
    }

    testsupport::EngineDatabase m_db;
    QString m_database;
    std::vector<std::unique_ptr<ServerProcess>> m_servers;
};

class ServerOnEngine : public ServerTest, public ::testing::WithParamInterface<TestEngine> {
protected:
    void SetUp() override { prepare(GetParam()); }
};

TEST_P(ServerOnEngine, AnswersThePacketMethodsWithTheirArgumentsBack) {
    struct Case {
        QString method;
        QStringList params;
        QList<PacketField> fields;
        int rows;
        QStringList firstRow;
    };
    const QString sul = QStringLiteral("Porto Alegre Centro");
    const QString sp = QStringLiteral("São Paulo Paulista");
    const Case cases[] = {
        {QStringLiteral("GetGrupFili"),
         {},
         kGroupFields,
         5,
         {QStringLiteral("0000000001"), QStringLiteral("Região Sul")}},
        {QStringLiteral("getFilial"),
         {QStringLiteral("0000000001")},
         kBranchFields,
         8,
         {QStringLiteral(" "), QStringLiteral("0001"), sul}},
        {QStringLiteral("getFilial"),
         {QString()},
         kBranchFields,
         30,
         {QStringLiteral(" "), QStringLiteral("0001"), sul}},
        {QStringLiteral("getFilial"), {QStringLiteral("0000000005")}, kBranchFields, 0, {}},
        {QStringLiteral("getFilial"), {QStringLiteral("9999999999")}, kBranchFields, 0, {}},
        {QStringLiteral("InsFiliLista"),
         {QStringLiteral("0002_0001_"), QStringLiteral("0000000001")},
         kServiceFields,
         16,
         {QStringLiteral(" "), sul, QStringLiteral("0001001"), QStringLiteral("0001"),
          QStringLiteral("001"), QStringLiteral("Desjejum")}},
        {QStringLiteral("InsFiliLista"),
         {QStringLiteral("0009"), QString()},
         kServiceFields,
         8,
         {QStringLiteral(" "), sp, QStringLiteral("0009001"), QStringLiteral("0009"),
          QStringLiteral("001"), QStringLiteral("Desjejum")}},
        {QStringLiteral("InsFiliLista"),
         {QStringLiteral("_0009_"), QString()},
         kServiceFields,
         8,
         {QStringLiteral(" "), sp, QStringLiteral("0009001"), QStringLiteral("0009"),
          QStringLiteral("001"), QStringLiteral("Desjejum")}},
        {QStringLiteral("InsFiliLista"),
         {QStringLiteral("T"), QStringLiteral("0000000002")},
         kServiceFields,
         64,
         {QStringLiteral(" "), sp, QStringLiteral("0009001"), QStringLiteral("0009"),
          QStringLiteral("001"), QStringLiteral("Desjejum")}},
        {QStringLiteral("InsFiliLista"),
         {QStringLiteral("T"), QString()},
         kServiceFields,
         240,
         {QStringLiteral(" "), sul, QStringLiteral("0001001"), QStringLiteral("0001"),
          QStringLiteral("001"), QStringLiteral("Desjejum")}},
        {QStringLiteral("InsFiliLista"),
         {QStringLiteral("T"), QStringLiteral("0000000005")},
         kServiceFields,
         0,
         {}},
    };
    ServerProcess& server = startServer();
    RawClient client;
    ASSERT_TRUE(client.connectTo(server.port()));
    for (const Case& c : cases) {
        SCOPED_TRACE((c.method + QLatin1Char(' ') + c.params.join(QLatin1Char('|'))).toStdString());
        const auto answer = client.call(c.method, c.params);
        ASSERT_TRUE(answer);
        ASSERT_FALSE(answer->isError) << answer->errorMessage.toStdString();
        EXPECT_EQ(answer->params, c.params);
        QString why;
        const auto packet = protocol::packetFromJson(answer->value, &why);
        ASSERT_TRUE(packet) << why.toStdString();
        EXPECT_EQ(packet->fields, c.fields);
        ASSERT_EQ(packet->rows.size(), c.rows);
        if (c.rows > 0) {
            EXPECT_EQ(packet->rows.first(), c.firstRow);
        }
        // Rows come by code: group, or branch then service.
        const int first = std::max(packet->indexOf(QStringLiteral("CDGRUPFILI")),
                                   packet->indexOf(QStringLiteral("CDFILIAL")));
        const int second = packet->indexOf(QStringLiteral("CDSERVFILI"));
        const auto key = [&](const QStringList& row) {
            return row[first] + (second >= 0 ? row[second] : QString());
        };
        for (qsizetype r = 1; r < packet->rows.size(); ++r) {
            EXPECT_LT(key(packet->rows[r - 1]), key(packet->rows[r]));
        }
    }
}

TEST_P(ServerOnEngine, StoresSelectionListsAndDeletesThem) {
    struct Case {
        QStringList params;  // branches, services, operator, group
        int items;
    };
    const Case cases[] = {
        {{QStringLiteral("T"), QStringLiteral("T"), QStringLiteral("DEMO"),
          QStringLiteral("0000000001")},
         64},
        {{QStringLiteral("T"), QStringLiteral("T"), QStringLiteral("DEMO"), QString()}, 240},
        {{QStringLiteral("_0003_"), QStringLiteral("0003001_0003002_"), QStringLiteral("DEMO"),
          QString()},
         2},
        {{QStringLiteral("0001_0002_"), QStringLiteral("0001003_0002008_"), QStringLiteral("ANA"),
          QStringLiteral("0000000001")},
         2},
        {{QStringLiteral("0002_"), QStringLiteral("T"), QStringLiteral("ANA"), QString()}, 8},
        {{QStringLiteral("0001_"), QStringLiteral("0002001_"), QStringLiteral("DEMO"), QString()},
         0},
    };
    ServerProcess& server = startServer();
    RawClient client;
    ASSERT_TRUE(client.connectTo(server.port()));
    QList<qint64> numbers;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params.join(QLatin1Char('|')).toStdString());
        const auto answer = client.call(QStringLiteral("InsFiliServLista"), c.params);
        ASSERT_TRUE(answer);
        ASSERT_FALSE(answer->isError) << answer->errorMessage.toStdString();
        EXPECT_EQ(answer->params, c.params);
        ASSERT_TRUE(answer->value.isString());
        // Digits only, positive, 63 bits: drawn at random, not counted up.
        const QString text = answer->value.toString();
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[1-9][0-9]{0,18}$")).match(text).hasMatch())
            << text.toStdString();
        bool ok = false;
        const qint64 number = text.toLongLong(&ok);
        ASSERT_TRUE(ok && number > 0) << text.toStdString();
        EXPECT_FALSE(numbers.contains(number));
        numbers.append(number);
        EXPECT_EQ(
            scalar(QStringLiteral("SELECT COUNT(*) FROM SELLISTAITEM WHERE NRLISTA = ?"), {number})
                .toInt(),
            c.items);
        EXPECT_EQ(scalar(QStringLiteral("SELECT CDOPERADOR || '/' || CDGRUPFILI FROM SELLISTA "
                                        "WHERE NRLISTA = ?"),
                         {number})
                      .toString(),
                  c.params[2] + QLatin1Char('/') + c.params[3]);
    }
    // An item joins the branch's service as it is stored.
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM SELLISTAITEM I JOIN FILISERV S ON "
                                    "S.CDFILIAL = I.CDFILIAL AND S.CDSERVFILI = I.CDSERVFILI AND "
                                    "S.CDFILISERV = I.CDFILISERV WHERE I.NRLISTA = ?"),
                     {numbers[2]})
                  .toInt(),
              2);

    const QString deleted = QString::number(numbers[0]);
    for (const QString& number :
         {deleted, deleted, QString(), QStringLiteral("999999"), QStringLiteral("abc")}) {
        SCOPED_TRACE(number.toStdString());
        const auto answer = client.call(QStringLiteral("ProDelLista"), {number});
        ASSERT_TRUE(answer);
        ASSERT_FALSE(answer->isError) << answer->errorMessage.toStdString();
        EXPECT_EQ(answer->params, QStringList{number});
    }
    EXPECT_EQ(
        scalar(QStringLiteral("SELECT COUNT(*) FROM SELLISTA WHERE NRLISTA = ?"), {numbers[0]})
            .toInt(),
        0);
    EXPECT_EQ(
        scalar(QStringLiteral("SELECT COUNT(*) FROM SELLISTAITEM WHERE NRLISTA = ?"), {numbers[0]})
            .toInt(),
        0);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM SELLISTA")).toInt(), 5);

    // Numbers are not handed out in order: a neighbour of one's own list names nobody's.
    std::sort(numbers.begin(), numbers.end());
    for (qsizetype i = 1; i < numbers.size(); ++i) {
        EXPECT_GT(numbers[i] - numbers[i - 1], 1000) << numbers[i - 1] << " " << numbers[i];
    }
}

TEST_P(ServerOnEngine, RefusesUnknownCallsAndWrongArguments) {
    struct Case {
        QString method;
        QStringList params;
        int code;
    };
    const QString m = servertest::kModule;
    const QString tooLong = QStringLiteral("000000000001");
    const Case cases[] = {
        {QStringLiteral("Other.rdmRelListPraEquiSubsAut.GetGrupFili"), {}, -32601},
        {m + QStringLiteral("getfilial"), {QString()}, -32601},
        {m + QStringLiteral("Free"), {}, -32601},
        {m + QStringLiteral("GetGrupFili"), {QString()}, -32602},
        {m + QStringLiteral("getFilial"), {}, -32602},
        {m + QStringLiteral("InsFiliLista"), {QStringLiteral("T")}, -32602},
        {m + QStringLiteral("InsFiliServLista"),
         {QStringLiteral("T"), QStringLiteral("T"), QStringLiteral("DEMO")},
         -32602},
        {m + QStringLiteral("ProDelLista"), {}, -32602},
        {m + QStringLiteral("getFilial"), {tooLong}, -32602},
        {m + QStringLiteral("InsFiliLista"), {QStringLiteral("00001_"), QString()}, -32602},
        {m + QStringLiteral("InsFiliServLista"),
         {QStringLiteral("T"), QStringLiteral("0001001000_"), QStringLiteral("DEMO"), QString()},
         -32602},
        {m + QStringLiteral("InsFiliServLista"),
         {QStringLiteral("T"), QStringLiteral("T"), QString(21, QLatin1Char('O')), QString()},
         -32602},
        {m + QStringLiteral("InsFiliServLista"),
         {QString(), QStringLiteral("T"), QStringLiteral("DEMO"), QString()},
         -32602},
    };
    ServerProcess& server = startServer();
    RawClient client;
    ASSERT_TRUE(client.connectTo(server.port()));
    for (const Case& c : cases) {
        SCOPED_TRACE((c.method + QLatin1Char(' ') + c.params.join(QLatin1Char('|'))).toStdString());
        const auto answer = client.call(c.method, c.params);
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->isError);
        EXPECT_EQ(answer->errorCode, c.code);
        EXPECT_FALSE(answer->errorMessage.isEmpty());
    }
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM SELLISTA")).toInt(), 0);
    const auto after = client.call(QStringLiteral("GetGrupFili"), {});
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->isError);
}

// Several clients of two server processes on one database create lists at the same time.
TEST_P(ServerOnEngine, ListNumbersStayUniqueUnderConcurrentCreation) {
    constexpr int kClientsPerServer = 3;
    constexpr int kListsPerClient = 15;
    std::vector<std::unique_ptr<RawClient>> clients;
    for (ServerProcess* server : {&startServer(), &startServer()}) {
        for (int i = 0; i < kClientsPerServer; ++i) {
            clients.push_back(std::make_unique<RawClient>());
            ASSERT_TRUE(clients.back()->connectTo(server->port()));
        }
    }
    // Every client sends all its requests before any answer is read.
    const QStringList params{QStringLiteral("_0003_"), QStringLiteral("T"), QStringLiteral("DEMO"),
                             QString()};
    for (int n = 0; n < kListsPerClient; ++n) {
        for (auto& client : clients) {
            protocol::Request request{client->nextId++,
                                      servertest::kModule + QStringLiteral("InsFiliServLista"),
                                      params, QString()};
            client->send(protocol::encodeRequest(request));
        }
    }
    QSet<QString> numbers;
    for (auto& client : clients) {
        for (int n = 0; n < kListsPerClient; ++n) {
            const auto line = client->readLine();
            ASSERT_TRUE(line);
            QString why;
            const auto answer = protocol::decodeAnswer(*line, &why);
            ASSERT_TRUE(answer && !answer->isError) << line->toStdString();
            numbers.insert(answer->value.toString());
        }
    }
    const int total = static_cast<int>(clients.size()) * kListsPerClient;
    EXPECT_EQ(numbers.size(), total);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(DISTINCT NRLISTA) FROM SELLISTA")).toInt(),
              total);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM SELLISTAITEM")).toInt(), total * 8);
}

INSTANTIATE_TEST_SUITE_P(Engines, ServerOnEngine, ::testing::ValuesIn(testsupport::serverEngines()),
                         testsupport::EngineName());

class SQLiteServer : public ServerTest {
protected:
    void SetUp() override { prepare(testsupport::engineNamed("SQLite")); }
};

// The live server against generated hostile lines (a fixed number, made as the request fuzz test
// makes them): every answer it writes is JSON, and after each burst it still answers a plain
// call on the same connection. Under the sanitizer build undefined behaviour ends the server.
TEST_F(SQLiteServer, AnswersGeneratedHostileLinesAndStaysUp) {
    ServerProcess& server = startServer();
    RawClient client;
    ASSERT_TRUE(client.connectTo(server.port()));
    servertest::RequestLineMutator mutator(servertest::corpusLines(), 90100);
    constexpr int kBursts = 40;
    constexpr int kLinesPerBurst = 50;
    for (int burst = 0; burst < kBursts; ++burst) {
        QByteArray lines;
        for (int i = 0; i < kLinesPerBurst; ++i) {
            lines += mutator.next() + '\n';
        }
        const QByteArray mark = QByteArray("burst-") + QByteArray::number(burst);
        lines += R"({"jsonrpc":"2.0","id":")" + mark +
                 R"(","method":"Pla90100.rdmRelListPraEquiSubsAut.GetGrupFili","params":[]})"
                 "\n";
        client.sendAll(lines);
        // At most one answer a line, then the mark's.
        bool marked = false;
        for (int read = 0; read <= kLinesPerBurst && !marked; ++read) {
            const auto line = client.readLine();
            ASSERT_TRUE(line) << "burst " << burst << ": " << server.errors().toStdString();
            QJsonParseError error{};
            const QJsonDocument doc = QJsonDocument::fromJson(*line, &error);
            ASSERT_EQ(error.error, QJsonParseError::NoError) << line->toStdString();
            marked = doc.isObject() &&
                     doc.object().value(QStringLiteral("id")) == QString::fromLatin1(mark);
        }
        ASSERT_TRUE(marked) << "burst " << burst;
    }
}

TEST_F(SQLiteServer, KeepsAConnectionThroughBadRequests) {
    ServerProcess& server = startServer();
    RawClient client;
    ASSERT_TRUE(client.connectTo(server.port()));
    struct Case {
        QByteArray line;
        int code;
    };
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","id":1,"method":)", -32700},
        {R"({"jsonrpc":"2.0","id":[1],"method":"x"})", -32600},
        {R"({"id":2,"method":"Pla90100.rdmRelListPraEquiSubsAut.GetGrupFili","params":[]})",
         -32600},
        {"{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"Pla90100.rdmRelListPraEquiSubsAut.getFilial\","
         "\"params\":[1]}",
         -32602},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        client.send(c.line + '\n');
        const auto line = client.readLine();
        ASSERT_TRUE(line);
        const QJsonObject error =
            QJsonDocument::fromJson(*line).object().value(QStringLiteral("error")).toObject();
        EXPECT_EQ(error.value(QStringLiteral("code")).toInt(), c.code) << line->toStdString();
    }
    const auto answer = client.call(QStringLiteral("GetGrupFili"), {});
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->isError);
    // One log line per request, with the method and its outcome.
    server.stop();
    const QString log = server.errors();
    EXPECT_TRUE(log.contains(QStringLiteral("error -32700")));
    EXPECT_TRUE(log.contains(QStringLiteral("Pla90100.rdmRelListPraEquiSubsAut.GetGrupFili ")));
    EXPECT_EQ(log.count(QStringLiteral(" us ")), 5) << log.toStdString();
}

TEST_F(SQLiteServer, ClosesOnlyTheConnectionThatSendsAnOversizedLine) {
    ServerProcess& server = startServer();
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"no line end yet", QByteArray(protocol::MaxLineBytes + 2, 'x')},
        {"a whole line", R"({"a":")" + QByteArray(protocol::MaxLineBytes, 'x') + "\"}\n"},
    };
    RawClient other;
    ASSERT_TRUE(other.connectTo(server.port()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient big;
        ASSERT_TRUE(big.connectTo(server.port()));
        big.send(c.bytes);
        const auto line = big.readLine();
        ASSERT_TRUE(line);
        EXPECT_TRUE(line->contains("-32600")) << line->left(200).toStdString();
        EXPECT_TRUE(big.closedByServer());
        const auto answer = other.call(QStringLiteral("GetGrupFili"), {});
        ASSERT_TRUE(answer);
        EXPECT_FALSE(answer->isError);
    }
}

TEST_F(SQLiteServer, ASlowClientHoldsUpNobodyElse) {
    ServerProcess& server = startServer();
    RawClient slow;
    RawClient quick;
    ASSERT_TRUE(slow.connectTo(server.port()));
    ASSERT_TRUE(quick.connectTo(server.port()));
    const QByteArray request = protocol::encodeRequest(
        {1, servertest::kModule + QStringLiteral("getFilial"), {QStringLiteral("0000000002")}, {}});
    slow.send(request.left(20));
    const auto answer = quick.call(QStringLiteral("getFilial"), {QStringLiteral("0000000003")});
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->isError);
    EXPECT_EQ(answer->params, QStringList{QStringLiteral("0000000003")});
    slow.send(request.mid(20));
    const auto line = slow.readLine();
    ASSERT_TRUE(line);
    QString why;
    const auto late = protocol::decodeAnswer(*line, &why);
    ASSERT_TRUE(late);
    EXPECT_EQ(late->params, QStringList{QStringLiteral("0000000002")});
}

TEST_F(SQLiteServer, AnswersWhatHasArrivedBeforeStoppingOnSigterm) {
    constexpr int kRequests = 200;
    m_servers.push_back(std::make_unique<ServerProcess>());
    ServerProcess& server = *m_servers.back();
    ASSERT_TRUE(server.start(m_db.serverArguments()));
    RawClient client;
    ASSERT_TRUE(client.connectTo(server.port()));
    QByteArray requests;
    for (int i = 1; i <= kRequests; ++i) {
        requests += protocol::encodeRequest(
            {i,
             servertest::kModule + QStringLiteral("InsFiliServLista"),
             {QStringLiteral("_0003_"), QStringLiteral("T"), QStringLiteral("DEMO"), QString()},
             {}});
    }
    client.send(requests);
    EXPECT_EQ(server.stop(), 0);
    int answered = 0;
    while (const auto line = client.readLine()) {
        QString why;
        const auto answer = protocol::decodeAnswer(*line, &why);
        ASSERT_TRUE(answer && !answer->isError) << line->toStdString();
        EXPECT_EQ(answer->id, ++answered);
    }
    EXPECT_EQ(answered, kRequests);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM SELLISTA")).toInt(), kRequests);
}

// 2,000 pipelined calls, every byte of them taken by the server's system before the stop: each
// is answered before the connection closes, none is reset.
TEST_F(SQLiteServer, AnswersEveryPipelinedCallBeforeStoppingOnSigterm) {
    constexpr int kCalls = 2000;
    ServerProcess& server = startServer();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    const auto closeSocket = qScopeGuard([fd] { ::close(fd); });
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    QByteArray requests;
    for (int i = 1; i <= kCalls; ++i) {
        requests += protocol::encodeRequest(
            {i, servertest::kModule + QStringLiteral("GetGrupFili"), {}, {}});
    }
    ASSERT_EQ(::send(fd, requests.constData(), requests.size(), 0), requests.size());
    // Every byte is acknowledged by the server's side of the loopback: it has arrived.
    int unacknowledged = 1;
    for (int i = 0; i < 20000 && unacknowledged > 0; ++i) {
        ASSERT_EQ(::ioctl(fd, SIOCOUTQ, &unacknowledged), 0);
        if (unacknowledged > 0) {
            ::poll(nullptr, 0, 1);
        }
    }
    ASSERT_EQ(unacknowledged, 0);
    EXPECT_EQ(server.stop(), 0);
    QByteArray answers;
    std::array<char, 65536> chunk{};
    for (ssize_t got = 1; got > 0;) {
        got = ::recv(fd, chunk.data(), chunk.size(), 0);
        ASSERT_GE(got, 0) << "the connection was reset: " << std::strerror(errno);
        answers.append(chunk.data(), got);
    }
    EXPECT_EQ(answers.count('\n'), kCalls);
    EXPECT_TRUE(server.errors().contains(QStringLiteral("stopping: no new connections")));
}

// A client that sends its calls and shuts down its sending side (printf ... | nc -N, socat,
// Node's socket.end(data)) gets every answer, and what it asked to store is stored.
TEST_F(SQLiteServer, AHalfClosedClientGetsEveryAnswerAndItsListIsStored) {
    ServerProcess& server = startServer();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    const auto closeSocket = qScopeGuard([fd] { ::close(fd); });
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const QByteArray requests =
        protocol::encodeRequest(
            {1,
             servertest::kModule + QStringLiteral("InsFiliServLista"),
             {QStringLiteral("_0003_"), QStringLiteral("T"), QStringLiteral("DEMO"), QString()},
             {}}) +
        protocol::encodeRequest({2, servertest::kModule + QStringLiteral("GetGrupFili"), {}, {}});
    ASSERT_EQ(::send(fd, requests.constData(), requests.size(), 0), requests.size());
    ASSERT_EQ(::shutdown(fd, SHUT_WR), 0);
    QByteArray answers;
    std::array<char, 65536> chunk{};
    for (ssize_t got = 1; got > 0;) {
        pollfd wait{fd, POLLIN, 0};
        ASSERT_EQ(::poll(&wait, 1, 20000), 1) << "no answer, and the server did not close";
        got = ::recv(fd, chunk.data(), chunk.size(), 0);
        ASSERT_GE(got, 0) << std::strerror(errno);
        answers.append(chunk.data(), got);
    }
    const QList<QByteArray> lines = answers.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2) << answers.toStdString();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString why;
        const auto answer = protocol::decodeAnswer(lines[i].trimmed(), &why);
        ASSERT_TRUE(answer) << why.toStdString() << lines[i].toStdString();
        EXPECT_FALSE(answer->isError) << answer->errorMessage.toStdString();
        EXPECT_EQ(answer->id, i + 1);
    }
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM SELLISTA")).toInt(), 1);
}

// Six clients ask for a large packet and never read: each answer is refused as the budget runs
// out, or finished and then held (and closed past its share); either way it is logged, and
// another client is answered meanwhile and after.
TEST_F(SQLiteServer, LargeAnswersNobodyReadsStayWithinTheMemoryBudget) {
    constexpr int kBranches = 150'000;  // a packet of about 9 MB, far above the 8 MiB budget
    constexpr int kReaders = 6;
    const QString group = QStringLiteral("0000000099");
    // The server makes the tables.
    ServerProcess& server = startServer({QStringLiteral("--memory-budget"), QStringLiteral("8")});
    ASSERT_TRUE(m_db.db().transaction());
    execute(QStringLiteral("INSERT INTO GRUPFILI VALUES (?, ?)"),
            {group, QStringLiteral("Grande")});
    QSqlQuery branch(m_db.db());
    ASSERT_TRUE(branch.prepare(QStringLiteral("INSERT INTO FILIAL VALUES (?, ?)")));
    QSqlQuery member(m_db.db());
    ASSERT_TRUE(member.prepare(QStringLiteral("INSERT INTO GRUPFILIFILIAL VALUES (?, ?)")));
    for (int i = 0; i < kBranches; ++i) {
        QString code;
        for (int n = i, digit = 0; digit < 4; ++digit, n /= 26) {
            code.prepend(QChar(u'A' + n % 26));
        }
        branch.addBindValue(code);
        branch.addBindValue(QStringLiteral("Filial de número %1 da rede grande").arg(i));
        member.addBindValue(group);
        member.addBindValue(code);
        ASSERT_TRUE(branch.exec() && member.exec()) << branch.lastError().text().toStdString();
    }
    ASSERT_TRUE(m_db.db().commit());

    const QByteArray ask = protocol::encodeRequest(
        {1, servertest::kModule + QStringLiteral("getFilial"), {group}, {}});
    std::vector<int> silent;
    const auto closeAll = qScopeGuard([&silent] {
        for (const int fd : silent) {
            ::close(fd);
        }
    });
    for (int i = 0; i < kReaders; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        silent.push_back(fd);
        const int small = 4096;  // the system holds little of an answer nobody reads
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(server.port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::send(fd, ask.constData(), ask.size(), 0), ask.size());
    }
    RawClient other;
    ASSERT_TRUE(other.connectTo(server.port()));
    const auto during = other.call(QStringLiteral("GetGrupFili"), {});
    ASSERT_TRUE(during);
    EXPECT_FALSE(during->isError);

    // Each large call ends in a log line: refused short of memory, or answered.
    const QRegularExpression done(QStringLiteral("getFilial \\d+ us (ok|error -32000)"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.errors().count(done) >= kReaders; }, 30000))
        << server.errors().toStdString();
    ASSERT_EQ(server.errors().count(done), kReaders) << server.errors().toStdString();
    const QString log = server.errors();
    const qsizetype answered =
        log.count(QStringLiteral("getFilial ")) -
        log.count(QRegularExpression(QStringLiteral("getFilial \\d+ us error")));
    // What is held for peers that do not read stays within the budget: at most one such answer.
    EXPECT_LE(answered - log.count(QStringLiteral("past its share of the memory budget")), 1)
        << log.toStdString();
    const auto after = other.call(QStringLiteral("GetGrupFili"), {});
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->isError);
}

// JSON-RPC 2.0's own examples against the real server, over one connection: after each example
// a plain call, whose answer shows where the example's answers (if any) end.
TEST_F(SQLiteServer, AnswersTheExamplesOfJsonRpc2) {
    ServerProcess& server = startServer();
    RawClient client;
    ASSERT_TRUE(client.connectTo(server.port()));
    int mark = 0;
    for (const servertest::JsonRpcExample& example : servertest::jsonRpcExamples()) {
        SCOPED_TRACE(example.name);
        const int listsBefore = scalar(QStringLiteral("SELECT COUNT(*) FROM SELLISTA")).toInt();
        const QString markId = QStringLiteral("mark-%1").arg(++mark);
        client.send(example.line + '\n' +
                    R"({"jsonrpc":"2.0","method":"Pla90100.rdmRelListPraEquiSubsAut.GetGrupFili",)"
                    R"("id":")" +
                    markId.toLatin1() + "\"}\n");
        QStringList got;
        bool batch = false;
        for (int read = 0; read < 3; ++read) {
            const auto line = client.readLine();
            ASSERT_TRUE(line) << server.errors().toStdString();
            const QJsonDocument doc = QJsonDocument::fromJson(*line);
            if (doc.isObject() && doc.object().value(QStringLiteral("id")) == markId) {
                break;
            }
            batch = doc.isArray();
            if (doc.isArray()) {
                for (const auto& answer : doc.array()) {
                    got.append(servertest::exampleSummary(answer));
                }
            } else {
                got.append(servertest::exampleSummary(doc.object()));
            }
        }
        EXPECT_EQ(got, example.answers);
        EXPECT_EQ(batch, example.batch);
        EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM SELLISTA")).toInt() - listsBefore,
                  example.listsMade);
    }
}

TEST_F(SQLiteServer, WantsTheSecretOffLoopback) {
    const QString secret = QStringLiteral("k9-Trevo-Azul-2231");
    const QStringList anyAddress{QStringLiteral("--listen"), QStringLiteral("0.0.0.0:0"),
                                 QStringLiteral("--plaintext")};
    {
        ServerProcess refused;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("PLA90100_SERVER_SECRET"));
        EXPECT_FALSE(refused.start(
            QStringList{QStringLiteral("--database"), m_database} + anyAddress, environment));
        EXPECT_EQ(refused.stop(), 2);
        EXPECT_TRUE(refused.errors().contains(QStringLiteral("PLA90100_SERVER_SECRET")));
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PLA90100_SERVER_SECRET"), secret);
    m_servers.push_back(std::make_unique<ServerProcess>());
    ServerProcess& server = *m_servers.back();
    ASSERT_TRUE(server.start(m_db.serverArguments(anyAddress), environment));
    for (const QString& wrong :
         {QString(), QStringLiteral("k9-Trevo-Azul-2232"), secret + QLatin1Char('x')}) {
        SCOPED_TRACE(wrong.toStdString());
        RawClient client;
        ASSERT_TRUE(client.connectTo(server.port()));
        const auto answer = client.call(QStringLiteral("GetGrupFili"), {}, wrong);
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->isError);
        EXPECT_EQ(answer->errorCode, protocol::errc::Unauthorized);
        EXPECT_TRUE(client.closedByServer());
    }
    RawClient client;
    ASSERT_TRUE(client.connectTo(server.port()));
    const auto answer = client.call(QStringLiteral("GetGrupFili"), {}, secret);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->isError) << answer->errorMessage.toStdString();
    EXPECT_EQ(server.stop(), 0);
    EXPECT_FALSE(server.errors().contains(secret));
}

TEST_F(SQLiteServer, RefusesOptionsItCannotUse) {
    struct Case {
        QStringList arguments;
        QString said;
    };
    const Case cases[] = {
        {{QStringLiteral("--database"), QStringLiteral("postgresql://ana:Xy7-pass@127.0.0.1:1/db")},
         QStringLiteral("PLA90100_SERVER_DB_PASSWORD")},
        {{QStringLiteral("--database"), m_database, QStringLiteral("--list-max-age"),
          QStringLiteral("-1")},
         QStringLiteral("--list-max-age")},
        {{QStringLiteral("--database"), m_database, QStringLiteral("--listen"),
          QStringLiteral("127.0.0.1:99999")},
         QStringLiteral("port")},
        {{QStringLiteral("--database"), m_database, QStringLiteral("--colour")},
         QStringLiteral("colour")},
        {{QStringLiteral("--database"), m_database, QStringLiteral("--listen"),
          QStringLiteral("0.0.0.0:0")},
         QStringLiteral("needs --tls-cert and --tls-key (or --plaintext on purpose)")},
        {{QStringLiteral("--database"), m_database, QStringLiteral("--tls-cert"),
          QStringLiteral("server.pem")},
         QStringLiteral("go together")},
        {{QStringLiteral("--database"), m_database, QStringLiteral("--max-connections"),
          QStringLiteral("0")},
         QStringLiteral("--max-connections")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        ServerProcess server;
        EXPECT_FALSE(server.start(c.arguments));
        EXPECT_EQ(server.stop(), 2);
        const QString errors = server.errors();
        EXPECT_TRUE(errors.contains(c.said)) << errors.toStdString();
        EXPECT_FALSE(errors.contains(QStringLiteral("Xy7-pass")));
    }
}

TEST(ServerProgram, AnswersVersionAndHelpLikeADebianProgram) {
    struct Case {
        QStringList arguments;
        int status;
        QString out;   // a part of stdout
        QString err;   // a part of stderr
        QString lang;  // LANG, when given
    };
    const Case cases[] = {
        {{QStringLiteral("--version")}, 0, QStringLiteral("pla90100-server 0."), {}},
        {{QStringLiteral("-h")}, 0, QStringLiteral("--secret-file <FILE>"), {}},
        // Not advertised, and no server with the defaults either.
        {{QStringLiteral("--help-all")}, 2, {}, QStringLiteral("help-all")},
        // The operator's texts follow the locale: Portuguese for pt_BR, English otherwise.
        {{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:99999")},
         2,
         {},
         QStringLiteral("the listen port must be a number from 0 to 65535"),
         QStringLiteral("C.UTF-8")},
        {{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:99999")},
         2,
         {},
         QStringLiteral("a porta de escuta deve ser um número de 0 a 65535"),
         QStringLiteral("pt_BR.UTF-8")},
        {{QStringLiteral("-h")},
         0,
         QStringLiteral("Arquivo com o segredo compartilhado"),
         {},
         QStringLiteral("pt_BR.UTF-8")},
        {{QStringLiteral("-h")},
         0,
         QStringLiteral("File holding the shared secret"),
         {},
         QStringLiteral("pt_PT.UTF-8")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString() + " " + c.lang.toStdString());
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("LC_ALL"));
        environment.remove(QStringLiteral("LC_MESSAGES"));
        environment.remove(QStringLiteral("LANGUAGE"));
        environment.insert(QStringLiteral("LANG"),
                           c.lang.isEmpty() ? QStringLiteral("C.UTF-8") : c.lang);
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(PLA90100_SERVER_BINARY), c.arguments);
        ASSERT_TRUE(process.waitForFinished(20000));
        EXPECT_EQ(process.exitCode(), c.status);
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        const QString err = QString::fromUtf8(process.readAllStandardError());
        EXPECT_TRUE(out.contains(c.out)) << out.toStdString();
        EXPECT_TRUE(err.contains(c.err)) << err.toStdString();
        EXPECT_FALSE(out.contains(QStringLiteral("help-all"))) << out.toStdString();
        EXPECT_FALSE(out.contains(QStringLiteral("listening on"))) << out.toStdString();
    }
}

TEST_F(SQLiteServer, ReadsTheSecretFromAFileOnlyItsOwnerMayRead) {
    const QByteArray secret("k9-Trevo-Azul-2231");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("secret"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(secret + '\n');
    file.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("PLA90100_SERVER_SECRET"));
    const QStringList arguments = m_db.serverArguments(
        {QStringLiteral("--listen"), QStringLiteral("0.0.0.0:0"), QStringLiteral("--plaintext"),
         QStringLiteral("--secret-file"), path});

    ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    {
        ServerProcess refused;
        EXPECT_FALSE(refused.start(arguments, environment));
        EXPECT_EQ(refused.stop(), 2);
        EXPECT_TRUE(refused.errors().contains(path + QStringLiteral(" may be read by its group")))
            << refused.errors().toStdString();
    }
    ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    m_servers.push_back(std::make_unique<ServerProcess>());
    ServerProcess& server = *m_servers.back();
    ASSERT_TRUE(server.start(arguments, environment)) << server.errors().toStdString();
    for (const auto& [given, accepted] : {std::pair{QString::fromUtf8(secret), true},
                                          std::pair{QStringLiteral("k9-Trevo-Azul-2232"), false}}) {
        RawClient client;
        ASSERT_TRUE(client.connectTo(server.port()));
        const auto answer = client.call(QStringLiteral("GetGrupFili"), {}, given);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->isError, !accepted) << given.toStdString();
    }
    EXPECT_EQ(server.stop(), 0);
    EXPECT_FALSE(server.errors().contains(QString::fromUtf8(secret)));
}

TEST_F(SQLiteServer, GoesOnWhenItsLogPipeCloses) {
    m_servers.push_back(std::make_unique<ServerProcess>());
    ServerProcess& server = *m_servers.back();
    server.setClosedErrors(true);
    ASSERT_TRUE(server.start(m_db.serverArguments()));
    RawClient client;
    ASSERT_TRUE(client.connectTo(server.port()));
    for (int i = 0; i < 3; ++i) {
        const auto answer = client.call(QStringLiteral("GetGrupFili"), {});
        ASSERT_TRUE(answer);
        EXPECT_FALSE(answer->isError);
    }
    // Its last lines ("stopped") go to the closed pipe: a SIGPIPE would end it with no status.
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(SQLiteServer, LogsPrioritiesToTheJournalAndUtcTimesElsewhere) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        const char* name;
        bool journal;          // JOURNAL_STREAM names the stderr file
        bool startsWell;       // else: a start-up error
        QString lineStart;     // every line starts so (a regular expression)
        QString requestStart;  // the request line
    };
    const QString stamp = QStringLiteral(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}\+00:00 )");
    const Case cases[] = {
        {"journal", true, true, QStringLiteral("<[0-7]>"), QStringLiteral("<6>127\\.0\\.0\\.1:")},
        {"a file", false, true, stamp, stamp + QStringLiteral("127\\.0\\.0\\.1:")},
        {"a start-up error to the journal", true, false, QStringLiteral("<3>"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString logFile = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".log"));
        QFile(logFile).open(QIODevice::WriteOnly);
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(logFile).constData(), &info), 0);
        QProcessEnvironment environment = m_db.serverEnvironment();
        environment.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
        // Another file's device and inode: not the journal.
        environment.insert(
            QStringLiteral("JOURNAL_STREAM"),
            QStringLiteral("%1:%2").arg(info.st_dev).arg(info.st_ino + (c.journal ? 0 : 1)));
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setStandardErrorFile(logFile, QIODevice::Append);
        const QStringList arguments =
            c.startsWell
                ? m_db.serverArguments({QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")})
                : QStringList{
                      QStringLiteral("--database"),
                      QStringLiteral("sqlite:") + dir.filePath(QStringLiteral("missing.sqlite"))};
        process.start(QStringLiteral(PLA90100_SERVER_BINARY), arguments);
        if (c.startsWell) {
            QByteArray out;
            while (!out.contains('\n') && process.waitForReadyRead(20000)) {
                out += process.readAllStandardOutput();
            }
            const quint16 port = static_cast<quint16>(
                QString::fromUtf8(out).trimmed().section(QLatin1Char(':'), -1).toUInt());
            RawClient client;
            ASSERT_TRUE(client.connectTo(port)) << out.toStdString();
            ASSERT_TRUE(client.call(QStringLiteral("GetGrupFili"), {}));
            process.terminate();
        }
        ASSERT_TRUE(process.waitForFinished(20000));
        EXPECT_EQ(process.exitCode(), c.startsWell ? 0 : 1);
        QFile log(logFile);
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        const QStringList lines =
            QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_FALSE(lines.isEmpty());
        const QRegularExpression lineStart(QStringLiteral("^") + c.lineStart);
        for (const QString& line : lines) {
            EXPECT_TRUE(lineStart.match(line).hasMatch()) << line.toStdString();
        }
        if (c.startsWell) {
            const QRegularExpression request(QStringLiteral("^") + c.requestStart +
                                             QStringLiteral(R"(\d+ .*GetGrupFili \d+ us ok$)"));
            EXPECT_TRUE(std::any_of(lines.cbegin(), lines.cend(), [&request](const QString& l) {
                return request.match(l).hasMatch();
            })) << lines.join(QLatin1Char('\n')).toStdString();
        }
    }
}

// A mistyped path must not become a new empty database that users then find without groups.
TEST(SQLiteFile, AMissingFileIsRefusedByItsPathUnlessCreateIsGiven) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("pla9010.sqlite"));
    const QStringList arguments{QStringLiteral("--database"), QStringLiteral("sqlite:") + file,
                                QStringLiteral("--demo-data")};
    {
        ServerProcess server;
        EXPECT_FALSE(server.start(arguments));
        EXPECT_EQ(server.stop(), 1);
        EXPECT_TRUE(server.errors().contains(file)) << server.errors().toStdString();
        EXPECT_FALSE(QFile::exists(file));
    }
    ServerProcess server;
    ASSERT_TRUE(server.start(arguments + QStringList{QStringLiteral("--create")}))
        << server.errors().toStdString();
    RawClient client;
    ASSERT_TRUE(client.connectTo(server.port()));
    const auto groups = client.call(QStringLiteral("GetGrupFili"), {});
    ASSERT_TRUE(groups);
    EXPECT_FALSE(groups->isError) << groups->errorMessage.toStdString();
    EXPECT_EQ(server.stop(), 0);
    EXPECT_TRUE(QFile::exists(file));
}

TEST_P(ServerOnEngine, RemovesListsOlderThanTheirAgeAtStart) {
    const QStringList params{QStringLiteral("_0003_"), QStringLiteral("T"), QStringLiteral("DEMO"),
                             QString()};
    QStringList numbers;
    {
        ServerProcess& server = startServer();
        RawClient client;
        ASSERT_TRUE(client.connectTo(server.port()));
        for (int i = 0; i < 2; ++i) {
            const auto answer = client.call(QStringLiteral("InsFiliServLista"), params);
            ASSERT_TRUE(answer && !answer->isError);
            numbers.append(answer->value.toString());
        }
        ASSERT_EQ(server.stop(), 0);
    }
    // Decades old, in the text form every engine reads as a timestamp.
    execute(QStringLiteral("UPDATE SELLISTA SET DTCRIACAO = '2000-01-01 00:00:00' "
                           "WHERE NRLISTA = ?"),
            {numbers[0].toLongLong()});
    const auto count = [this](const QString& number) {
        return scalar(QStringLiteral("SELECT COUNT(*) FROM SELLISTA WHERE NRLISTA = ?"),
                      {number.toLongLong()})
            .toInt();
    };
    startServer({QStringLiteral("--list-max-age"), QStringLiteral("876000")});  // 100 years
    EXPECT_EQ(count(numbers[0]), 1);
    EXPECT_EQ(count(numbers[1]), 1);
    startServer();
    EXPECT_EQ(count(numbers[0]), 0);
    EXPECT_EQ(count(numbers[1]), 1);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM SELLISTAITEM WHERE NRLISTA = ?"),
                     {numbers[0].toLongLong()})
                  .toInt(),
              0);
}

TEST_F(SQLiteServer, RefusesStoredValuesLongerThanThePacketField) {
    ServerProcess& server = startServer();
    // Fits the branch table (50) but not the service packet's branch name (30).
    const QString name = QStringLiteral("Restaurante Universitário Campus Norte");
    execute(QStringLiteral("INSERT INTO FILIAL (CDFILIAL, NMFILIAL) VALUES ('0099', ?)"), {name});
    execute(
        QStringLiteral("INSERT INTO FILISERV (CDFILISERV, CDFILIAL, CDSERVFILI, NMSERVICO) "
                       "VALUES ('0099001', '0099', '001', 'Almoço')"));
    RawClient client;
    ASSERT_TRUE(client.connectTo(server.port()));
    const auto services =
        client.call(QStringLiteral("InsFiliLista"), {QStringLiteral("0099"), QString()});
    ASSERT_TRUE(services);
    EXPECT_TRUE(services->isError);
    EXPECT_EQ(services->errorCode, protocol::errc::InvalidParams);
    const auto branches = client.call(QStringLiteral("getFilial"), {QString()});
    ASSERT_TRUE(branches && !branches->isError);
    EXPECT_TRUE(QJsonDocument(branches->value.toObject()).toJson().contains(name.toUtf8()));
}

}  // namespace

// The server's limits, each with the flag that sets it low, met by real clients over loopback.
TEST_F(SQLiteServer, HoldsToItsLimits) {
    const QString trivial = QStringLiteral("GetGrupFili");
    const auto answered = [&trivial](RawClient& client) {
        const auto answer = client.call(trivial, {});
        return answer && !answer->isError;
    };
    struct Case {
        const char* name;
        QStringList flags;
        int fileLimit;
        std::function<void(ServerProcess&)> run;
    };
    const Case cases[] = {
        {"one connection more than the most gets an error line and is closed",
         {QStringLiteral("--max-connections"), QStringLiteral("2")},
         0,
         [&](ServerProcess& server) {
             RawClient first;
             auto second = std::make_unique<RawClient>();
             ASSERT_TRUE(first.connectTo(server.port()) && second->connectTo(server.port()));
             ASSERT_TRUE(answered(first) && answered(*second));
             auto third = std::make_unique<RawClient>();
             ASSERT_TRUE(third->connectTo(server.port()));
             const auto line = third->readLine();
             ASSERT_TRUE(line);
             EXPECT_TRUE(line->contains("máximo de conexões")) << line->toStdString();
             EXPECT_TRUE(third->closedByServer());
             EXPECT_TRUE(answered(first));
             // A place that frees is taken again, once the server has seen it go.
             second.reset();
             EXPECT_TRUE(QTest::qWaitFor(
                 [&] {
                     RawClient again;
                     return again.connectTo(server.port()) && answered(again);
                 },
                 20000));
         }},
        {"a connection that sends nothing is closed after the idle timeout",
         {QStringLiteral("--idle-timeout"), QStringLiteral("1")},
         0,
         [&](ServerProcess& server) {
             RawClient idle;
             ASSERT_TRUE(idle.connectTo(server.port()));
             ASSERT_TRUE(answered(idle));
             EXPECT_TRUE(idle.closedByServer());
         }},
        {"unfinished lines past the memory budget close their connections, not others",
         {QStringLiteral("--memory-budget"), QStringLiteral("1")},
         0,
         [&](ServerProcess& server) {
             RawClient other;
             ASSERT_TRUE(other.connectTo(server.port()));
             std::vector<std::unique_ptr<RawClient>> hogs;
             for (int i = 0; i < 4; ++i) {
                 hogs.push_back(std::make_unique<RawClient>());
                 ASSERT_TRUE(hogs.back()->connectTo(server.port()));
                 hogs.back()->sendAll(QByteArray(qsizetype{600} * 1024, ' '));
             }
             int refused = 0;
             for (auto& hog : hogs) {
                 const auto line = hog->readLine(2000);
                 if (line) {
                     EXPECT_TRUE(line->contains("sem memória")) << line->toStdString();
                     EXPECT_TRUE(hog->closedByServer());
                     ++refused;
                 }
             }
             EXPECT_GE(refused, 1);
             EXPECT_TRUE(answered(other));
         }},
        {"out of descriptors, accepting waits (no spinning) and resumes when one frees",
         {QStringLiteral("--workers"), QStringLiteral("2")},
         64,
         [&](ServerProcess& server) {
             std::vector<std::unique_ptr<RawClient>> clients;
             for (int i = 0; i < 60; ++i) {
                 clients.push_back(std::make_unique<RawClient>());
                 ASSERT_TRUE(clients.back()->connectTo(server.port()));  // the backlog takes it
             }
             // Paused, the server tries again every half second and says so each time: between
             // two of those lines it has waited, not spun.
             const auto pauses = [&server] {
                 return server.errors().count(QStringLiteral("accepting paused"));
             };
             ASSERT_TRUE(QTest::qWaitFor([&] { return pauses() >= 1; }, 20000));
             const qsizetype seen = pauses();
             const double before = server.cpuSeconds();
             ASSERT_TRUE(QTest::qWaitFor([&] { return pauses() > seen; }, 20000));
             EXPECT_LT(server.cpuSeconds() - before, 0.5) << "the server spins";
             // The last ones wait in the backlog; they are served once the first ones leave.
             clients.erase(clients.begin(), clients.begin() + 30);
             EXPECT_TRUE(answered(*clients.back()));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerProcess& server = startServer(c.flags, c.fileLimit);
        c.run(server);
        EXPECT_EQ(server.stop(), 0) << server.errors().toStdString();
    }
}

// A client that writes a long burst of requests at once gets a few answered per turn: another
// client's call is answered long before the burst is through.
TEST_F(SQLiteServer, AnswersATrivialCallBesideAPipelinedBurst) {
    constexpr int kBurst = 20000;
    ServerProcess& server = startServer({QStringLiteral("--workers"), QStringLiteral("1")});
    RawClient burst;
    RawClient quick;
    ASSERT_TRUE(burst.connectTo(server.port()) && quick.connectTo(server.port()));
    QByteArray requests;
    for (int i = 1; i <= kBurst; ++i) {
        requests += protocol::encodeRequest(
            {i, servertest::kModule + QStringLiteral("getFilial"), {QStringLiteral("burst")}, {}});
    }
    burst.sendAll(requests);
    const auto answer = quick.call(QStringLiteral("getFilial"), {QStringLiteral("quick")});
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->isError);
    int seen = 0;
    while (seen < kBurst && burst.readLine()) {
        ++seen;
    }
    EXPECT_EQ(seen, kBurst);
    EXPECT_EQ(server.stop(), 0);
    // The log has one line per request in the order they were answered.
    const QStringList log = server.errors().split(QLatin1Char('\n'));
    const QString quickPeer = QStringLiteral(":%1 ").arg(quick.localPort());
    const auto quickLine = std::find_if(log.begin(), log.end(), [&quickPeer](const QString& line) {
        return line.contains(quickPeer) && line.contains(QStringLiteral("getFilial"));
    });
    ASSERT_NE(quickLine, log.end());
    const auto burstAnswered = std::count_if(log.begin(), quickLine, [](const QString& line) {
        return line.contains(QStringLiteral("getFilial"));
    });
    EXPECT_LT(burstAnswered, kBurst / 2) << "the burst was answered first";
}
