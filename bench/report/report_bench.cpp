// The equivalence report at scale, side by side in one run. A SQLite file holds main dishes with
// 5 standard equivalents each. Measured, a few rounds each in turn (the best counts):
//   bare   the report's own statement read bare (forward-only QSqlQuery, every value as text);
//   floor  bare plus the same rows painted as plain text lines, one a row, with QPainter into a
//          QPdfWriter: the least a PDF of these rows costs;
//   pdf, csv, html, xlsx   the report saved through TReportDesignerDialog::SaveToFile;
//   xlsx-lib  libxlsxwriter alone writing the same cells (the rows read beforehand, as UTF-8,
//          outside the clock; constant-memory workbook, one text format): what the library
//          costs for them whatever reads the rows;
//   preview  the preview window (offscreen) from the start of the output: until it has painted
//            the first page, and until, the page count known, it has painted the last page.
// Then the PDF save and its floor at 1,000, 10,000 and 100,000 equivalences (time per row, best of
// the rounds), and peak memory
// of a PDF save of 100,000 and of 500,000 equivalences, each in a process of its own that only
// opens and saves.
//
// report_bench [rounds]            the comparison at 10,000 main dishes x 5, then the scaling
// report_bench --memory FILE ROWS  one PDF save of the ROWS equivalences in FILE (as filled by
//                                  a run of its own); prints the peak memory
// report_bench --fill FILE DISHES  fills FILE with DISHES main dishes (for a profile of the save)
// report_bench --reportlab [rounds]  the PDF save against ReportLab laying out the same rows the
//                                  same way (reportlab_bench.py, given the rows as a CSV file) at
//                                  10,000 and 50,000 equivalences, the two in turn, best of each

#include "benchsupport.h"
#include "host/data/dbgeral.h"
#include "host/data/hostcontext.h"
#include "host/widgets/report/dadosgerrel.h"
#include "host/widgets/report/reportpresenter.h"
#include "host/widgets/report/reportpreview.h"
#include "sql/dbsetup.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QProcess>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>

#include <xlsxwriter.h>

#include <cstdio>
#include <functional>
#include <map>
#include <vector>

namespace {

void exec(QSqlDatabase& db, const QString& text) {
    QSqlQuery q(db);
    if (!q.exec(text)) {
        std::fprintf(stderr, "%s\n", qPrintable(text));
        std::exit(1);
    }
}

// The process's peak resident size. VmHWM, not getrusage: ru_maxrss survives exec, so a child
// started from a large parent would report the parent's peak.
long peakKiB() {
    return bench::statusKiB(QCoreApplication::applicationPid(), "VmHWM:");
}

// The tables the report reads, `dishes` main dishes with 5 standard equivalents each.
void fill(QSqlDatabase& db, int dishes) {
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
    for (int i = 0; i < dishes + 5; ++i) {
        insert.bindValue(0, QStringLiteral("%1").arg(i, 7, 10, QLatin1Char('0')));
        // Every ninth name wraps in its column.
        insert.bindValue(1, i % 9 == 0 ? QStringLiteral("Prato de teste com um nome bem comprido "
                                                        "número %1")
                                             .arg(i)
                                       : QStringLiteral("Prato de teste número %1").arg(i));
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
}

const std::map<QString, QString>& parameters() {
    static const std::map<QString, QString> values = {
        {QStringLiteral("P_NRLISTA"), QString()},
        {QStringLiteral("P_IDPADRAO"), QStringLiteral("P")},
        {QStringLiteral("P_IDLOCAL"), QStringLiteral("F")},
        {QStringLiteral("P_IDPORSERVICO"), QStringLiteral("S")},
        {QStringLiteral("P_TODOS"), QStringLiteral("T")},
        {QStringLiteral("P_CDPRATOINI"), QStringLiteral("0000000")},
        {QStringLiteral("P_CDPRATOFIN"), QStringLiteral("zzzzzzz")}};
    return values;
}

// Answers the preview with the preview window itself (offscreen), and notes when it has painted
// the first page, and when, the count known, it has painted the last one (as End brings it).
class BenchPresenter final : public host::ReportPresenter {
public:
    BenchPresenter() = default;
    BenchPresenter(const BenchPresenter&) = delete;
    BenchPresenter& operator=(const BenchPresenter&) = delete;

    void preview(QWidget* parent, const QString& title, host::ReportPages& pages) override {
        host::ReportPreviewDialog dialog(pages, title, parent);
        bool complete = false;
        QObject::connect(&dialog, &host::ReportPreviewDialog::pagePainted, &dialog, [&](int page) {
            if (page == 0 && firstPage == 0) {
                firstPage = timer.elapsed();
            }
            if (complete && page == pages.pageCount() - 1) {
                lastPage = timer.elapsed();
                dialog.accept();
            }
        });
        QObject::connect(&dialog, &host::ReportPreviewDialog::pagesComplete, &dialog, [&] {
            complete = true;
            dialog.setCurrentPage(pages.pageCount() - 1);
        });
        dialog.exec();
    }
    bool choosePrinter(QWidget*, QPrinter&) override { return true; }
    QString chooseSaveFile(QWidget*, const QString&, const QString&) override { return {}; }
    void beginProgress(QWidget*, const QString&) override {}
    bool progress(int, int) override { return true; }
    void endProgress() override {}

    QElapsedTimer timer;
    qint64 firstPage = 0;
    qint64 lastPage = 0;

private:
    host::ScopedPresenter<host::ReportPresenter> m_install{*this};
};

struct Bench {
    QTemporaryDir dir;
    std::unique_ptr<dtmDBGeral> database;
    TReportDesignerDialog dialog;
    std::shared_ptr<const ReportDefinition> definition;

    // `dishes` main dishes in a new file, or, with `file`, the file another run filled.
    explicit Bench(int dishes, QString file = {}) {
        const bool fresh = file.isEmpty();
        if (fresh) {
            file = QDir(dir.path()).filePath(QStringLiteral("bench.sqlite"));
            QFile(file).open(QIODevice::WriteOnly);
        }
        DatabaseSettings settings;
        settings.name = file;
        database = std::make_unique<dtmDBGeral>(settings);
        if (fresh) {
            fill(database->database(), dishes);
        }
        const auto listing = listReportDefinitions(
            QStringLiteral(PLA90100_BENCH_SOURCE_DIR "/reports"), QStringLiteral("Pla901"));
        definition = listing.definitions.at(0);
        dialog.setDatabase(database.get());
        dialog.setDefinition(definition);
        dialog.BeforeGetQueryParams = [](ReportParams& p, bool&) {
            for (const auto& [name, value] : parameters()) {
                p.setValue(name, value);
            }
            p.describe(QStringLiteral("Pratos principais"), QStringLiteral("0000000 a zzzzzzz"));
        };
    }

    QString path(const char* name) const {
        return QDir(dir.path()).filePath(QString::fromLatin1(name));
    }

    // The report's statement read bare; `row` sees every row's values.
    // With `cells`, the values of the report's own fields are also kept there as UTF-8.
    int bare(const std::function<void(const QString&)>& row = {},
             std::vector<QByteArray>* cells = nullptr) {
        QSqlQuery q(database->database());
        q.setForwardOnly(true);
        q.prepare(definition->statement(SqlDialect::SQL).join(QLatin1Char('\n')));
        for (const auto& [name, value] : parameters()) {
            q.bindValue(QLatin1Char(':') + name, value);
        }
        if (!q.exec()) {
            std::fprintf(stderr, "bare statement failed\n");
            std::exit(1);
        }
        int rows = 0;
        QString line;
        const int columns = 12;
        while (q.next()) {
            line.clear();
            for (int c = 0; c < columns; ++c) {
                line += q.value(c).toString();
                line += QLatin1Char(' ');
            }
            if (cells != nullptr) {
                for (const QString& field : definition->layoutFields()) {
                    cells->push_back(q.value(q.record().indexOf(field)).toString().toUtf8());
                }
            }
            if (row) {
                row(line);
            }
            ++rows;
        }
        return rows;
    }

    // The statement's rows as `;`-separated UTF-8 text under a line of the field names, for the
    // ReportLab script.
    void writeRows(const QString& file) {
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        const auto quoted = [](QString value) {
            return QLatin1Char('"') + value.replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
                   QLatin1Char('"');
        };
        QSqlQuery q(database->database());
        q.setForwardOnly(true);
        q.prepare(definition->statement(SqlDialect::SQL).join(QLatin1Char('\n')));
        for (const auto& [name, value] : parameters()) {
            q.bindValue(QLatin1Char(':') + name, value);
        }
        q.exec();
        QStringList line;
        const QSqlRecord record = q.record();
        for (int c = 0; c < record.count(); ++c) {
            line.append(quoted(record.fieldName(c)));
        }
        out.write(line.join(QLatin1Char(';')).toUtf8() + '\n');
        while (q.next()) {
            line.clear();
            for (int c = 0; c < record.count(); ++c) {
                line.append(quoted(q.value(c).toString()));
            }
            out.write(line.join(QLatin1Char(';')).toUtf8() + '\n');
        }
    }

    // The cells the report writes, as UTF-8, for the library-only XLSX measure.
    std::vector<QByteArray> cells() {
        std::vector<QByteArray> all;
        bare({}, &all);
        return all;
    }

    // libxlsxwriter alone: the same cells, a row of the report's fields at a time, into a
    // constant-memory workbook.
    void xlsxLibrary(const std::vector<QByteArray>& cells) {
        const auto columns = static_cast<size_t>(definition->layoutFields().size());
        lxw_workbook_options options{};
        options.constant_memory = LXW_TRUE;
        lxw_workbook* book = workbook_new_opt(path("lib.xlsx").toLocal8Bit().constData(), &options);
        lxw_worksheet* sheet = workbook_add_worksheet(book, "Sheet");
        lxw_format* text = workbook_add_format(book);
        format_set_num_format(text, "@");
        for (size_t i = 0; i < cells.size(); ++i) {
            worksheet_write_string(sheet, static_cast<lxw_row_t>(i / columns),
                                   static_cast<lxw_col_t>(i % columns), cells[i].constData(), text);
        }
        workbook_close(book);
    }

    // Bare plus the rows as plain text lines, one a row, painted into a PDF.
    int floor() {
        QPdfWriter writer(path("floor.pdf"));
        writer.setResolution(300);
        QPainter painter(&writer);
        painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 7));
        const qreal line = painter.fontMetrics().lineSpacing();
        const qreal bottom = writer.height() - line;
        qreal y = line;
        const int rows = bare([&](const QString& text) {
            if (y > bottom) {
                writer.newPage();
                y = line;
            }
            painter.drawText(QPointF(0, y), text);
            y += line;
        });
        painter.end();
        return rows;
    }
};

qint64 timed(const std::function<void()>& work) {
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.elapsed();
}

// The save alone: the database was filled by the parent process, so the peak is the output's.
int memoryRun(const QString& file, int rows) {
    const long start = peakKiB();
    Bench bench(0, file);
    bench.dialog.SaveToFile(bench.path("memory.pdf"), nullptr);
    std::printf("peak %ld KiB (at start %ld KiB) for a PDF of %d equivalences\n", peakKiB(), start,
                rows);
    return 0;
}

// The page objects of a PDF (Qt writes them uncompressed, one "/Type /Page" each).
int pdfPages(const QString& file) {
    QFile pdf(file);
    pdf.open(QIODevice::ReadOnly);
    const QByteArray all = pdf.readAll();
    return static_cast<int>(all.count("/Type /Page\n") + all.count("/Type /Page\r") +
                            all.count("/Type /Page/") + all.count("/Type /Page "));
}

// The PDF save against ReportLab laying out the same rows (the script reads them from a CSV file
// written beforehand, inside its clock; its interpreter's start is outside it).
int reportLabRun(int rounds) {
    const QString script =
        QStringLiteral(PLA90100_BENCH_SOURCE_DIR "/bench/report/reportlab_bench.py");
    if (QProcess::execute(QStringLiteral("/usr/bin/python3"),
                          {QStringLiteral("-c"), QStringLiteral("import reportlab")}) != 0) {
        std::printf("ReportLab is not installed (Debian: apt-get install python3-reportlab)\n");
        return 2;
    }
    for (int rows : {10000, 50000}) {
        Bench bench(rows / 5);
        const QString csv = bench.path("rows.csv");
        bench.writeRows(csv);
        qint64 pdf = 0;
        qint64 reportLab = 0;
        for (int round = 1; round <= rounds; ++round) {
            const qint64 p = timed([&] { bench.dialog.SaveToFile(bench.path("r.pdf"), nullptr); });
            QProcess python;
            python.start(QStringLiteral("/usr/bin/python3"),
                         {script, csv, bench.path("reportlab.pdf")});
            python.waitForFinished(-1);
            const QList<QByteArray> out = python.readAllStandardOutput().trimmed().split(' ');
            if (python.exitCode() != 0 || out.size() < 3) {
                std::fprintf(stderr, "%s\n", python.readAllStandardError().constData());
                return 1;
            }
            const auto r = static_cast<qint64>(out[2].toDouble());
            std::printf(
                "%d equivalences, round %d: pdf %lld ms (%d pages), reportlab %lld ms (%s pages)\n",
                rows, round, static_cast<long long>(p), pdfPages(bench.path("r.pdf")),
                static_cast<long long>(r), out.value(4).constData());
            std::fflush(stdout);
            pdf = round == 1 ? p : qMin(pdf, p);
            reportLab = round == 1 ? r : qMin(reportLab, r);
        }
        std::printf(
            "pdf of %d equivalences: %lld ms, reportlab %lld ms; ratio pdf/reportlab %.2f\n", rows,
            static_cast<long long>(pdf), static_cast<long long>(reportLab),
            double(pdf) / double(qMax<qint64>(1, reportLab)));
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() > 3 && args[1] == QLatin1String("--memory")) {
        return memoryRun(args[2], args[3].toInt());
    }
    if (args.size() > 3 && args[1] == QLatin1String("--fill")) {
        QFile(args[2]).open(QIODevice::WriteOnly);
        DatabaseSettings settings;
        settings.name = args[2];
        dtmDBGeral database(settings);
        fill(database.database(), args[3].toInt());
        return 0;
    }
    if (args.size() > 1 && args[1] == QLatin1String("--reportlab")) {
        return reportLabRun(args.size() > 2 ? qMax(1, args[2].toInt()) : 3);
    }
    const int rounds = args.size() > 1 ? qMax(1, args[1].toInt()) : 3;

    {
        Bench bench(10000);
        const std::vector<QByteArray> cells = bench.cells();
        std::map<std::string, qint64> best;
        auto keep = [&best](const char* name, qint64 ms) {
            auto it = best.find(name);
            if (it == best.end() || ms < it->second) {
                best[name] = ms;
            }
            std::printf(" %s %lld", name, static_cast<long long>(ms));
        };
        for (int round = 1; round <= rounds; ++round) {
            std::printf("round %d:", round);
            int rows = 0;
            keep("bare", timed([&] { rows = bench.bare(); }));
            keep("floor", timed([&] { bench.floor(); }));
            keep("pdf", timed([&] { bench.dialog.SaveToFile(bench.path("r.pdf"), nullptr); }));
            keep("csv", timed([&] { bench.dialog.SaveToFile(bench.path("r.csv"), nullptr); }));
            keep("html", timed([&] { bench.dialog.SaveToFile(bench.path("r.html"), nullptr); }));
            keep("xlsx", timed([&] { bench.dialog.SaveToFile(bench.path("r.xlsx"), nullptr); }));
            keep("xlsx-lib", timed([&] { bench.xlsxLibrary(cells); }));
            BenchPresenter presenter;
            presenter.timer.start();
            bench.dialog.Execute(ReportOutput::Preview, nullptr);
            keep("preview-first", presenter.firstPage);
            keep("preview-last", presenter.lastPage);
            std::printf(" (%d rows)\n", rows);
            std::fflush(stdout);
        }
        const auto ratio = [&best](const char* a, const char* b) {
            return double(best[a]) / double(qMax<qint64>(1, best[b]));
        };
        std::printf(
            "best ms: bare %lld, floor %lld, pdf %lld, csv %lld, html %lld, xlsx %lld, "
            "xlsx library alone %lld, preview first page %lld, last page %lld\n",
            static_cast<long long>(best["bare"]), static_cast<long long>(best["floor"]),
            static_cast<long long>(best["pdf"]), static_cast<long long>(best["csv"]),
            static_cast<long long>(best["html"]), static_cast<long long>(best["xlsx"]),
            static_cast<long long>(best["xlsx-lib"]), static_cast<long long>(best["preview-first"]),
            static_cast<long long>(best["preview-last"]));
        std::printf(
            "ratios: pdf/floor %.2f, csv/bare %.2f, html/bare %.2f, xlsx/bare %.2f, "
            "xlsx library alone/bare %.2f, xlsx/xlsx library alone %.2f, preview last/pdf %.2f\n",
            ratio("pdf", "floor"), ratio("csv", "bare"), ratio("html", "bare"),
            ratio("xlsx", "bare"), ratio("xlsx-lib", "bare"), ratio("xlsx", "xlsx-lib"),
            ratio("preview-last", "pdf"));
    }

    // Linear: the PDF save per row from 1,000 to 100,000 equivalences, beside its floor (best of
    // the rounds, the two in turn).
    for (int rows : {1000, 10000, 100000}) {
        Bench bench(rows / 5);
        qint64 floor = 0;
        qint64 ms = 0;
        for (int round = 1; round <= rounds; ++round) {
            const qint64 f = timed([&] { bench.floor(); });
            const qint64 p =
                timed([&] { bench.dialog.SaveToFile(bench.path("scale.pdf"), nullptr); });
            floor = round == 1 ? f : qMin(floor, f);
            ms = round == 1 ? p : qMin(ms, p);
        }
        std::printf(
            "pdf of %d equivalences: %lld ms, %.1f us a row (floor %lld ms, %.1f us a row; "
            "ratio %.2f)\n",
            rows, static_cast<long long>(ms), 1000.0 * double(ms) / rows,
            static_cast<long long>(floor), 1000.0 * double(floor) / rows,
            double(ms) / double(qMax<qint64>(1, floor)));
        std::fflush(stdout);
    }

    // Peak memory of a save of 100,000 and of 500,000 equivalences, each in a process of its own
    // that opens the database filled here.
    for (int rows : {100000, 500000}) {
        Bench filled(rows / 5);
        filled.database.reset();
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(
            QCoreApplication::applicationFilePath(),
            {QStringLiteral("--memory"), filled.path("bench.sqlite"), QString::number(rows)});
        child.waitForFinished(-1);
    }
    return 0;
}
