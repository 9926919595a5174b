// Report runs through pla90100-web, over the demo's database and server on loopback, with 4,000
// more main dishes of five standard equivalents each (20,000 rows for the choice below):
//   preview    the first page of that report, from the request that starts the preview to the
//              page's PNG received, against a floor: the service's answer to /health on the same
//              kept connection;
//   downloads  each format through GET /api/relatorio against the batch front end
//              (pla90100-report) saving the same choice, rounds interleaved;
//   sessions   50 sessions at once, each signing in and fetching the demo report as CSV: errors,
//              and the service's resident memory per idle signed-in session;
//   page       bench/web/page_bench.mjs in headless Chromium (the page interactive, cold).
// Usage: web_runs_bench [rounds]
#include "benchsupport.h"
#include "demo.h"
#include "webbenchservice.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using webbench::Answer;
using webbench::Client;
using webbench::fail;
using webbench::median;
using webbench::run;

// 4,000 main dishes 0901001..0940100 of every branch, five standard equivalents each.
void addRows(const QString& file) {
    // The connection has a name of its own, so it does not replace a default connection opened
    // elsewhere in the process.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fill"));
    db.setDatabaseName(file);
    if (!db.open()) {
        fail(QStringLiteral("cannot open the demo database"));
    }
    // One transaction holds all 24,000 inserts. Without it SQLite would commit each statement
    // separately, with a disk sync for each.
    db.transaction();
    QSqlQuery dish(db);
    dish.prepare(
        QStringLiteral("INSERT INTO PRATO (CDPRATO, NMPRATO, CDFILAUXPRAT) VALUES (?, ?, 'P')"));
    QSqlQuery equivalent(db);
    equivalent.prepare(
        QStringLiteral("INSERT INTO PRATOEQUI (CDPRATO, CDPRATOEQUI, IDORIGEM, "
                       "CDFILIAL, CDSERVFILI) VALUES (?, ?, 'P', NULL, NULL)"));
    QStringList codes;
    // Both parts are zero-padded, so every code has seven characters and text order equals number
    // order. Sub 1 with d 1 gives 0901001, and sub 40 with d 100 gives 0940100: the two ends of
    // the range that main and downloadBench ask for.
    for (int sub = 1; sub <= 40; ++sub) {
        for (int d = 1; d <= 100; ++d) {
            codes.append(QStringLiteral("09%1%2")
                             .arg(sub, 2, 10, QLatin1Char('0'))
                             .arg(d, 3, 10, QLatin1Char('0')));
        }
    }
    for (qsizetype i = 0; i < codes.size(); ++i) {
        dish.bindValue(0, codes[i]);
        // The long name goes to i = 0, 9, 18 and so on, 445 of the 4,000 dishes, so the report is
        // not made of short names alone.
        dish.bindValue(1, i % 9 == 0
                              ? QStringLiteral("Prato de teste com um nome bem comprido %1").arg(i)
                              : QStringLiteral("Prato de teste %1").arg(i));
        if (!dish.exec()) {
            fail(QStringLiteral("cannot add a dish"));
        }
    }
    // A second pass, because equivalents point forward: every dish must be in the table before a
    // row names it.
    for (qsizetype i = 0; i < codes.size(); ++i) {
        for (qsizetype k = 1; k <= 5; ++k) {
            equivalent.bindValue(0, codes[i]);
            // The modulo wraps the last dishes round to the first: for i = 3999 and k = 1 the
            // index is 0, so 0940100 gets 0901001. As k stays between 1 and 5, no dish is its own
            // equivalent and none has the same one twice.
            equivalent.bindValue(1, codes[(i + k) % codes.size()]);
            equivalent.exec();
        }
    }
    db.commit();
    db.close();
}

// Each round starts a preview, asks for its state until a page exists, fetches page 1 and stops
// the clock. The execution is then deleted and /health timed on the same connection, so that both
// figures share the same transport cost.
void previewBench(Client& client, const QByteArray& bearer, const QByteArray& big, int rounds) {
    // Preview: from the request that starts it to the first page's PNG.
    std::vector<double> firstPage;
    std::vector<double> floor;
    // One round more than asked for: round 0 warms up the service and its times are dropped below.
    // With 7 rounds, 8 run and 7 count.
    for (int i = 0; i < rounds + 1; ++i) {
        QElapsedTimer clock;
        clock.start();
        const Answer started = client.ask(
            "POST", "/api/execucoes", bearer,
            QJsonDocument(QJsonObject{{"consulta", QString::fromLatin1(big + "&formato=pdf")},
                                      {"tipo", "previa"}})
                .toJson(QJsonDocument::Compact));
        const QJsonObject state = QJsonDocument::fromJson(started.body).object();
        const QByteArray id = state.value("id").toString().toLatin1();
        if (started.status != 201) {
            fail(QStringLiteral("the preview was refused: ") + QString::fromUtf8(started.body));
        }
        QByteArray version = state.value("versao").toString().toLatin1();
        // The loop is skipped when the first answer already reports pages. Otherwise each request
        // carries the version last received, and the next goes out as soon as the answer is in,
        // with no pause on this side that would add to the measured time.
        for (int pages = state.value("paginas").toInt(); pages == 0;) {
            const QJsonObject now =
                QJsonDocument::fromJson(
                    client.ask("GET", "/api/execucoes/" + id + "?versao=" + version, bearer).body)
                    .object();
            version = now.value("versao").toString().toLatin1();
            pages = now.value("paginas").toInt();
        }
        const Answer png =
            client.ask("GET", "/api/execucoes/" + id + "/paginas/1.png?largura=1000", bearer);
        // The time is taken before the checks and the DELETE, so neither counts. ask returns only
        // once the whole body is in, so the PNG's transfer does count.
        const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        // The hex escape ends at P, which is not a hex digit, so the literal is the first four
        // bytes of the PNG signature.
        if (png.status != 200 || !png.body.startsWith("\x89PNG")) {
            fail(QStringLiteral("no first page"));
        }
        client.ask("DELETE", "/api/execucoes/" + id, bearer);
        clock.restart();
        client.ask("GET", "/health", {});
        const double floorMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        if (i > 0) {
            firstPage.push_back(ms);
            floor.push_back(floorMs);
        }
    }
    std::printf(
        "preview, first page of the large choice: median %.1f ms (goal: at most 500 ms); "
        "floor /health %.2f ms\n",
        median(firstPage), median(floor));
}

// The two sides are not timed alike: the web download uses a connection already open, while each
// batch save starts a new process, and its start and exit are part of the time. A refused download
// or a failed batch run throws and ends the whole benchmark.
void downloadBench(Client& client, const QByteArray& bearer, const QByteArray& big, int rounds,
                   const QString& batch, const QString& settings, const QTemporaryDir& dir) {
    // Downloads against the batch front end's save of the same choice.
    for (const char* format : {"pdf", "csv", "xlsx", "html"}) {
        std::vector<double> webMs;
        std::vector<double> batchMs;
        // The command line below has no format option; this file name's extension is all that
        // differs between the formats.
        const QString output = dir.filePath(QStringLiteral("batch.") + QLatin1String(format));
        for (int i = 0; i < rounds; ++i) {
            QElapsedTimer clock;
            clock.start();
            const Answer file =
                client.ask("GET", "/api/relatorio?" + big + "&formato=" + format, bearer);
            webMs.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
            if (file.status != 200) {
                fail(QStringLiteral("download refused"));
            }
            clock.restart();
            // These options spell out the same choice as `big` in main. Change both together, or
            // the ratio compares two different reports.
            run(batch,
                {QStringLiteral("--config"), settings, QStringLiteral("--group=1"),
                 QStringLiteral("--branches=all"), QStringLiteral("--services=all"),
                 QStringLiteral("--from=0901001"), QStringLiteral("--to=0940100"),
                 QStringLiteral("--origins=P"), QStringLiteral("--output=") + output},
                {});
            batchMs.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        }
        std::printf(
            "download %-4s through pla90100-web median %.0f ms; the batch front end's "
            "save %.0f ms; ratio %.2f (goal: at most 1.2)\n",
            format, median(webMs), median(batchMs), median(webMs) / median(batchMs));
    }
}

// main makes the operators op0 to op49 from this count, while the text that sessionsBench prints
// has the 50 written into it.
constexpr int kSessions = 50;

// Runs `client(i)` for every session at once, each on a thread with a connection of its own;
// how many of them failed.
int atOnce(quint16 port, const QString& certificate,
           const std::function<bool(Client& own, int i)>& client) {
    // Atomic, because the client threads add to it at the same time.
    std::atomic<int> errors{0};
    std::vector<std::thread> clients;
    clients.reserve(kSessions);
    for (int i = 0; i < kSessions; ++i) {
        // i is copied, since the loop changes it while the threads run. The rest can go by
        // reference because every thread is joined before this function returns.
        clients.emplace_back([&, i] {
            try {
                // The client is made inside the thread because its socket must be used in the
                // thread it belongs to.
                Client own(port, certificate);
                errors += client(own, i) ? 0 : 1;
            } catch (const std::exception&) {
                // An exception that left the thread's function would end the whole program, so a
                // failed connection or request becomes one counted error.
                ++errors;
            }
        });
    }
    for (std::thread& c : clients) {
        c.join();
    }
    return errors.load();
}

// Fifty sessions at once: sign in, then the demo report as CSV.
void sessionsBench(qint64 pid, quint16 port, const QString& certificate,
                   const QByteArray& password) {
    // In main the preview and download runs come first, so the memory they left in use belongs to
    // this baseline and not to the share per session.
    const long before = bench::statusKiB(pid, "VmRSS:");
    // Sized in advance: each thread writes only its own element, so no lock is needed as long as
    // the vector does not grow.
    std::vector<QByteArray> cookies(kSessions);
    int errors = atOnce(port, certificate, [&](Client& own, int i) {
        // The pieces join into {"operador":"op7","senha":"..."} for i = 7. The password goes in
        // unescaped, so it must hold no quote or backslash.
        const Answer signedIn = own.ask(
            "POST", "/api/session", {},
            R"({"operador":"op)" + QByteArray::number(i) + R"(","senha":")" + password + R"("})");
        cookies[static_cast<size_t>(i)] = signedIn.cookie;
        return signedIn.status == 200;
    });
    // By now the sign-in threads have ended and closed their connections, so this reading covers
    // signed-in sessions with no client connected.
    const long idle = bench::statusKiB(pid, "VmRSS:");
    QElapsedTimer clock;
    clock.start();
    // New connections, so the time printed includes 50 TLS handshakes; the cookie alone ties each
    // one to its session. A session that failed to sign in can fail here again and then counts as
    // two errors.
    errors += atOnce(port, certificate, [&](Client& own, int i) {
        const Answer file = own.ask(
            "GET",
            "/api/relatorio?grupo=1&filiais=0001&servicos=all&de=0101001&ate=0201001&formato=csv",
            "Cookie: __Host-pla90100=" + cookies[static_cast<size_t>(i)] + "\r\n");
        // A 200 alone is not enough: the first dish code of the range asked for must be in the
        // CSV.
        return file.status == 200 && file.body.contains("0101001");
    });
    const double allMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    const long after = bench::statusKiB(pid, "VmRSS:");
    // The share per session is the growth divided by 50: from 40,000 to 45,000 KiB it prints
    // 100.0.
    std::printf(
        "50 sessions: %d errors; the demo report for all 50 in %.0f ms; resident "
        "memory %ld KiB before, %ld KiB with 50 idle sessions (%.1f KiB a session; "
        "goal: at most 1024), %ld KiB after their runs\n",
        errors, allMs, before, idle, static_cast<double>(idle - before) / kSessions, after);
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    // Text that is not a number converts to 0 and is raised to 1, so the medians always have a
    // value to work on.
    const int rounds = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 7;
    try {
        // Declared first, so the folder is removed only after the service and the demo session
        // that use it are gone.
        QTemporaryDir dir;
        // Must be set before DemoSession is made, because its constructor picks the folder from
        // this variable.
        qputenv("PLA90100_DEMO_DIR", dir.filePath(QStringLiteral("demo")).toLocal8Bit());
        demo::DemoSession demoSession;
        // The application server is already running over this file; the rows are committed
        // straight into it before the first request.
        addRows(demoSession.databaseFile());
        const QString bin = QCoreApplication::applicationDirPath();
        const QString batch = QDir(bin).filePath(QStringLiteral("pla90100-report"));
        const QByteArray password = "senha-do-benchmark";
        QStringList operators;
        // op0 is also given the token used by the preview and download runs; the browser page
        // signs in as op1.
        for (int i = 0; i < kSessions; ++i) {
            operators.append(QStringLiteral("op%1").arg(i));
        }
        const webbench::WebService service(dir.path(), demoSession.configFile(), "MaxReports=4\n",
                                           operators, password);
        const quint16 port = service.port();
        const QString& certificate = service.certificate();
        const QByteArray& token = service.token();
        const QByteArray bearer = "Authorization: Bearer " + token + "\r\n";
        // The range and origin match exactly what addRows inserts. The same text serves as a query
        // string and, in the preview, as a JSON value.
        const QByteArray big = "grupo=1&filiais=all&servicos=all&de=0901001&ate=0940100&origens=P";
        Client client(port, certificate);

        // The choice's rows, as the CSV has them.
        const Answer csv = client.ask("GET", "/api/relatorio?" + big + "&formato=csv", bearer);
        if (csv.status != 200) {
            fail(QStringLiteral("the report was refused: ") + QString::fromUtf8(csv.body));
        }
        // Line ends are counted, so a heading line would count as a row too.
        std::printf("rows of the large choice (CSV lines) %lld\n",
                    static_cast<long long>(csv.body.count('\n')));

        previewBench(client, bearer, big, rounds);

        downloadBench(client, bearer, big, rounds, batch, demoSession.configFile(), dir);

        sessionsBench(service.processId(), port, certificate, password);

        // The page in the browser.
        const QString script =
            QStringLiteral(PLA90100_BENCH_SOURCE_DIR "/bench/web/page_bench.mjs");
        QProcess node;
        // Merged, so the script's error output is printed along with its results.
        node.setProcessChannelMode(QProcess::MergedChannels);
        // The last argument is the script's round count, at least 11: 7 rounds here give 21, and 1
        // gives 11.
        node.start(QStringLiteral("node"),
                   {script, QStringLiteral("https://127.0.0.1:%1").arg(port), QStringLiteral("op1"),
                    QString::fromLatin1(password), QString::number(std::max(rounds * 3, 11))});
        node.waitForFinished(600000);
        std::printf("%s", node.readAll().constData());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "web_runs_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
