// 10,000 main dishes x 5 equivalents: the report saved as PDF against the bare query plus Qt
// printing the same rows as a plain text document, a few rounds each (the first argument, 3 by
// default). Prints the times of each round, the best of each, their ratio and peak memory.

#include "host/db/dbgeral.h"
#include "host/report/dadosgerrel.h"
#include "sql/dbsetup.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPdfWriter>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextDocument>

#include <sys/resource.h>

#include <cstdio>

namespace {

void exec(QSqlDatabase& db, const QString& text) {
    QSqlQuery q(db);
    if (!q.exec(text)) {
        std::fprintf(stderr, "%s\n", qPrintable(text));
        std::exit(1);
    }
}

long peakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString file = QDir(dir.path()).filePath(QStringLiteral("bench.sqlite"));
    QFile(file).open(QIODevice::WriteOnly);
    DatabaseSettings settings;
    settings.name = file;
    dtmDBGeral database(settings);
    QSqlDatabase& db = database.database();
    exec(db, QStringLiteral("CREATE TABLE PRATO (CDPRATO VARCHAR(15), NMPRATO VARCHAR(40), "
                            "CDFILAUXPRAT VARCHAR(4))"));
    exec(db, QStringLiteral("CREATE TABLE FILIAL (CDFILIAL VARCHAR(4), NMFILIAL VARCHAR(50))"));
    exec(db, QStringLiteral("CREATE TABLE FILISERV (CDFILISERV VARCHAR(9), CDFILIAL VARCHAR(4), "
                            "CDSERVFILI VARCHAR(3), NMSERVICO VARCHAR(40))"));
    exec(db, QStringLiteral("CREATE TABLE SELLISTAITEM (NRLISTA INTEGER, CDFILIAL VARCHAR(4), "
                            "CDSERVFILI VARCHAR(3), CDFILISERV VARCHAR(9))"));
    QFile script(QStringLiteral(PLA90100_BENCH_SOURCE_DIR "/db/sqlite/30-equivalences.sql"));
    script.open(QIODevice::ReadOnly);
    for (const QString& s : sql::splitStatements(QString::fromUtf8(script.readAll()))) {
        exec(db, s);
    }
    exec(db, QStringLiteral("CREATE INDEX PRATO_CD ON PRATO (CDPRATO)"));
    db.transaction();
    QSqlQuery insert(db);
    insert.prepare(QStringLiteral("INSERT INTO PRATO VALUES (?, ?, 'P')"));
    QSqlQuery equi(db);
    equi.prepare(QStringLiteral("INSERT INTO PRATOEQUI VALUES (?, ?, 'P', NULL, NULL)"));
    const int dishes = 10000;
    for (int i = 0; i < dishes + 5; ++i) {
        insert.bindValue(0, QStringLiteral("%1").arg(i, 7, 10, QLatin1Char('0')));
        insert.bindValue(1, QStringLiteral("Prato de teste número %1").arg(i));
        insert.exec();
    }
    for (int i = 0; i < dishes; ++i) {
        for (int k = 1; k <= 5; ++k) {
            equi.bindValue(0, QStringLiteral("%1").arg(i, 7, 10, QLatin1Char('0')));
            equi.bindValue(1, QStringLiteral("%1").arg(i + k, 7, 10, QLatin1Char('0')));
            equi.exec();
        }
    }
    db.commit();

    const auto listing = listReportDefinitions(QStringLiteral(PLA90100_BENCH_SOURCE_DIR "/reports"),
                                               QStringLiteral("Pla901"));
    TReportDesignerDialog dialog;
    dialog.setDatabase(&database);
    dialog.setDefinition(listing.definitions.at(0));
    dialog.BeforeGetQueryParams = [](TReportParams& p, bool&) {
        p.setValue(QStringLiteral("P_IDPADRAO"), QStringLiteral("P"));
        p.setValue(QStringLiteral("P_TODOS"), QStringLiteral("T"));
        p.setValue(QStringLiteral("P_CDPRATOINI"), QStringLiteral("0000000"));
        p.setValue(QStringLiteral("P_CDPRATOFIN"), QStringLiteral("zzzzzzz"));
    };

    // A few rounds of each, in turn, so both see the same machine; the best time of each counts.
    const int rounds = argc > 1 ? qMax(1, QString::fromLocal8Bit(argv[1]).toInt()) : 3;
    qint64 baseline = -1;
    qint64 report = -1;
    long baselinePeak = 0;
    QElapsedTimer timer;
    for (int round = 1; round <= rounds; ++round) {
        // Baseline: the bare query, then the rows as one plain text document printed to PDF.
        timer.start();
        int rows = 0;
        {
            QSqlQuery q(db);
            q.setForwardOnly(true);
            q.exec(
                QStringLiteral("SELECT E.CDPRATO, P.NMPRATO, E.CDPRATOEQUI FROM PRATOEQUI E "
                               "JOIN PRATO P ON P.CDPRATO = E.CDPRATO ORDER BY E.CDPRATO"));
            QString text;
            while (q.next()) {
                text += q.value(0).toString() + QLatin1Char(' ') + q.value(1).toString() +
                        QLatin1Char(' ') + q.value(2).toString() + QLatin1Char('\n');
                ++rows;
            }
            QTextDocument doc;
            doc.setPlainText(text);
            QPdfWriter writer(QDir(dir.path()).filePath(QStringLiteral("plain.pdf")));
            doc.print(&writer);
        }
        const qint64 b = timer.elapsed();
        if (round == 1) {
            baselinePeak = peakKiB();
        }
        timer.restart();
        dialog.SaveToFile(QDir(dir.path()).filePath(QStringLiteral("report.pdf")), nullptr);
        const qint64 r = timer.elapsed();
        std::printf("round %d: %d rows, baseline %lld ms, report %lld ms\n", round, rows,
                    static_cast<long long>(b), static_cast<long long>(r));
        std::fflush(stdout);
        baseline = baseline < 0 ? b : qMin(baseline, b);
        report = report < 0 ? r : qMin(report, r);
    }
    std::printf("baseline (bare query + plain text PDF), best: %lld ms, peak after it %ld KiB\n",
                static_cast<long long>(baseline), baselinePeak);
    std::printf("report saved as PDF, best: %lld ms, peak %ld KiB\n",
                static_cast<long long>(report), peakKiB());
    std::printf("ratio: %.2f\n", baseline > 0 ? double(report) / double(baseline) : 0.0);
    return 0;
}
