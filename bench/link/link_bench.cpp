// getFilial through the real server against the bare query on the server's engine reading the
// same rows, at 100 to 1,000,000 branches: the answer read raw (the server's side) and loaded
// into the client dataset (the whole link). Rounds interleave the two
// so both see the same machine; the medians and their ratio are printed per size.
#include "benchsupport.h"
#include "protocol/contract.h"
#include "protocol/jsonrpc.h"
#include "remote/remotecalls.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const QString kConnection = QStringLiteral("bench");
const int kSizes[] = {100, 1000, 10000, 100000, 1000000};

// Pads the size to ten digits, so 100 gives 0000000100. The filling and the three measures must
// build the key the same way to meet the same rows.
QString groupOf(int size) {
    return QStringLiteral("%1").arg(size, 10, 10, QLatin1Char('0'));
}

void exec(QSqlQuery& query, const QString& statement) {
    if (!query.exec(statement)) {
        throw std::runtime_error(query.lastError().text().toStdString());
    }
}

// Branch i has a base-36 code of four characters; group N holds the first N branches.
void fillDatabase(const QString& file) {
    QSqlDatabase db = bench::openDatabase(file, kConnection);
    QSqlQuery query(db);
    // The four base-36 digits of i, highest first; substr counts from 1, hence the + 1. For i = 37
    // the digits are 0, 0, 1 and 1, giving 0011. Four digits reach 1,679,616 values, so a million
    // branches get distinct codes.
    const QString code = QStringLiteral(
        "substr(A, i / 46656 % 36 + 1, 1) || substr(A, i / 1296 % 36 + 1, 1) || "
        "substr(A, i / 36 % 36 + 1, 1) || substr(A, i % 36 + 1, 1)");
    // Gives i from 0 to count - 1: for 100 the recursion goes on while i < 99 and ends having
    // added 99. D is a single row, so joining N with it multiplies nothing.
    auto numbers = [](int count) {
        return QStringLiteral(
                   "WITH RECURSIVE N(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM N WHERE i < %1), "
                   "D(A) AS (SELECT '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ') ")
            .arg(count - 1);
    };
    // Here arg fills the second literal alone. The code text writes % 36 with a space, so arg does
    // not take it for a place marker.
    exec(query,
         numbers(1000000) + QStringLiteral("INSERT INTO FILIAL SELECT %1, 'Filial número ' || i || "
                                           "' da rede de restaurantes' FROM N, D")
                                .arg(code));
    for (int size : kSizes) {
        exec(query, QStringLiteral("INSERT INTO GRUPFILI VALUES ('%1', 'Rede de %2')")
                        .arg(groupOf(size))
                        .arg(size));
        exec(query, numbers(size) + QStringLiteral("INSERT INTO GRUPFILIFILIAL SELECT '%1', %2 "
                                                   "FROM N, D")
                                        .arg(groupOf(size), code));
    }
}

// The floor: the server's statement, its rows read as text.
qint64 bareQuery(int size) {
    QElapsedTimer timer;
    timer.start();
    QSqlQuery query(QSqlDatabase::database(kConnection));
    query.setForwardOnly(true);
    query.prepare(
        QStringLiteral("SELECT F.CDFILIAL, F.NMFILIAL FROM FILIAL F "
                       "JOIN GRUPFILIFILIAL G ON G.CDFILIAL = F.CDFILIAL "
                       "WHERE G.CDGRUPFILI = ? ORDER BY F.CDFILIAL"));
    query.addBindValue(groupOf(size));
    query.exec();
    QList<QStringList> rows;
    while (query.next()) {
        rows.append({query.value(0).toString(), query.value(1).toString()});
    }
    // A statement that fails yields no rows and so ends here too, instead of passing for a very
    // fast run.
    if (rows.size() != size) {
        throw std::runtime_error("the bare query found the wrong number of branches");
    }
    return timer.nsecsElapsed();
}

// Each call declares the fields of a new dataset before loading it, and both steps are timed. The
// clock is read before the dataset is destroyed, so freeing the rows is not counted.
qint64 clientLoad(TNetConnection& conn, int size) {
    QElapsedTimer timer;
    timer.start();
    TClientDataSet branches;
    remote::declareFilialFields(branches);
    remote::loadFilial(conn, branches, groupOf(size));
    if (branches.RecordCount() != size) {
        throw std::runtime_error("the dataset holds the wrong number of branches");
    }
    return timer.nsecsElapsed();
}

// The server's side alone: the request written and the answer line read raw, nothing parsed.
qint64 rawCall(bench::LineClient& client, int size) {
    QElapsedTimer timer;
    timer.start();
    const std::string& answer = client.roundTrip(protocol::encodeRequest(
        {1,
         protocol::contract::qualifiedName(protocol::contract::Method::getFilial),
         {groupOf(size)},
         {}}));
    // Neighbouring rows meet at ],[ so 100 branches show 99 of these, and the count starts at 1.
    // The codes and names filled in above never contain that text.
    qsizetype rows = 1;
    for (std::string::size_type at = 0; (at = answer.find("],[", at)) != std::string::npos; ++at) {
        ++rows;
    }
    if (rows != size) {
        throw std::runtime_error("the raw answer holds the wrong number of branches");
    }
    return timer.nsecsElapsed();
}

// Sorts a copy, so the caller's rounds keep their order. The list must not be empty; with the odd
// round counts used here the middle element is the exact median, index 7 of 15. Nanoseconds become
// milliseconds.
double median(std::vector<qint64> values) {
    std::sort(values.begin(), values.end());
    return double(values[values.size() / 2]) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("bench.sqlite"));
    fillDatabase(file);

    QProcess server;
    const quint16 port = bench::startServer(
        server, {QStringLiteral("--database"), QStringLiteral("sqlite:") + file});
    if (port == 0) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }
    TNetConnection conn;
    conn.ServerName = remote::serverName();
    conn.setHost(QStringLiteral("127.0.0.1"));
    conn.setPort(port);
    // Ten minutes, to leave room for loading a million branches.
    conn.setCallTimeoutMs(600000);

    bench::LineClient raw(port);
    std::printf("%10s %10s %10s %10s %8s %8s\n", "branches", "bare ms", "server ms", "client ms",
                "server/", "client/");
    for (int size : kSizes) {
        const int rounds = size >= 1000000 ? 3 : size >= 100000 ? 5 : 15;
        std::vector<qint64> bare;
        std::vector<qint64> serverSide;
        std::vector<qint64> client;
        clientLoad(conn, size);  // warm: connection, statement cache
        rawCall(raw, size);
        bareQuery(size);
        for (int round = 0; round < rounds; ++round) {
            bare.push_back(bareQuery(size));
            serverSide.push_back(rawCall(raw, size));
            client.push_back(clientLoad(conn, size));
        }
        std::printf("%10d %10.2f %10.2f %10.2f %8.2f %8.2f\n", size, median(bare),
                    median(serverSide), median(client), median(serverSide) / median(bare),
                    median(client) / median(bare));
        std::fflush(stdout);
    }
    conn.setConnected(false);
    server.terminate();
    server.waitForFinished(20000);
    // The temporary handle is gone at the end of this statement, so it no longer holds the
    // connection when removeDatabase drops it. The folder is deleted later, when dir is destroyed
    // on return.
    QSqlDatabase::database(kConnection).close();
    QSqlDatabase::removeDatabase(kConnection);
    return 0;
}
