/*
 * Drives the report screen's preview, print and save over a fixture database and checks the text
 * of what comes out against golden files. The fixture creates the screen next to a scripted
 * presenter that holds the file names and the answers to dialogs and progress; a test then presses
 * a button or calls Execute, and small readers turn the resulting PDF, workbook or text file into
 * one string. Failures and cancels are judged by the output folder, which must hold nothing but
 * the database. The tests of the CSV, HTML and threaded writers need no screen and hand their rows
 * straight to the writer. The PDF and workbook readers run pdftotext and unzip, so both programs
 * must be installed.
 */
#include "support/recording_presenters.h"
#include "support/report_fixture.h"
#include "support/report_screen.h"

#include "host/report/reportlayout.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

using reporttest::ScriptedReportPresenter;
using reporttest::TestScreen;

// A failure is returned as text instead of being raised: it cannot equal a golden text, so the
// comparison fails and prints the reason. The "-" sends the text to standard output, so no extra
// file lands in the output folder.
QString pdfText(const QString& path) {
    QProcess process;
    process.start(QStringLiteral("pdftotext"),
                  {QStringLiteral("-layout"), path, QStringLiteral("-")});
    // waitForFinished is also false when the program could not be started, so the exit code is
    // read only after a real run.
    if (!process.waitForFinished(30000) || process.exitCode() != 0) {
        return QStringLiteral("<pdftotext failed: %1>")
            .arg(QString::fromUtf8(process.readAllStandardError()));
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

// With PLA90100_UPDATE_GOLDEN=1 the golden file is rewritten from what was produced.
QString golden(const QString& name, const QString& produced) {
    const QString path = reporttest::goldenPath(name);
    // An unset or non-numeric variable reads as 0, so only the value 1 rewrites. In that mode the
    // text just written is read back below, so the caller's comparison then proves nothing about
    // the output.
    if (qEnvironmentVariableIntValue("PLA90100_UPDATE_GOLDEN") == 1) {
        // This inner file is flushed and closed at the end of its block, before the same path is
        // opened for reading below.
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(produced.toUtf8());
        }
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QStringLiteral("<cannot read %1>").arg(path);
    }
    return QString::fromUtf8(file.readAll());
}

// The sheet of a saved workbook, as its XML.
QString sheetXml(const QString& path) {
    // A workbook is a zip archive; -p writes the one member named here to standard output without
    // unpacking anything to disk.
    QProcess process;
    process.start(QStringLiteral("unzip"),
                  {QStringLiteral("-p"), path, QStringLiteral("xl/worksheets/sheet1.xml")});
    if (!process.waitForFinished(30000) || process.exitCode() != 0) {
        return QStringLiteral("<unzip failed>");
    }
    // One element a line, so that a difference shows where it is.
    return QString::fromUtf8(process.readAllStandardOutput())
        .replace(QStringLiteral("><"), QStringLiteral(">\n<"));
}

QString fileText(const QString& path) {
    // Opened without the Text flag, so the \r\n line ends of a CSV reach the comparison unchanged.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QStringLiteral("<cannot read %1>").arg(path);
    }
    return QString::fromUtf8(file.readAll());
}

// The shipped equivalence report over the fixture database, with a fixed date.
class ReportOutput : public ::testing::Test {
protected:
    // The order matters: the database must exist before it is handed to the report, and the screen
    // must be created before it can give its chosen definition. A fatal failure here keeps the
    // test body from running.
    void SetUp() override {
        ASSERT_TRUE(out.isValid());
        // A fatal assertion inside a helper only leaves the helper; this wrapper makes SetUp stop
        // as well.
        ASSERT_NO_FATAL_FAILURE(
            reporttest::createFixture(testsupport::engineNamed("SQLite"), fixture));
        database = fixture.module.get();
        screen = std::make_unique<TestScreen>(
            QDir(reporttest::sourceDir()).filePath(QStringLiteral("reports")));
        screen->create();
        ASSERT_TRUE(presenters.errors.shown.isEmpty())
            << presenters.errors.texts().join('\n').toStdString();
        screen->values = reporttest::everything();
        screen->rpddPadrao->setDatabase(database);
        // Direct Execute calls run the chosen definition, as the buttons do.
        screen->rpddPadrao->setDefinition(screen->chosenDefinition());
        screen->rpddPadrao->setReportDateTime(QDateTime(QDate(2024, 3, 5), QTime(14, 30)));
        // Both paths lie in the output folder, so a preview or print that wrote something shows up
        // in outputFiles().
        report.previewPdf = path(QStringLiteral("preview.pdf"));
        report.printPdf = path(QStringLiteral("print.pdf"));
    }

    QString path(const QString& name) const { return QDir(out.path()).filePath(name); }
    // Files of the output folder besides the database.
    QStringList outputFiles() const {
        // Hidden files are listed too, so that a leftover temporary file with a dot name also
        // counts as output.
        QStringList files = QDir(out.path()).entryList(QDir::Files | QDir::Hidden);
        files.removeAll(QStringLiteral("db.sqlite"));
        return files;
    }

    // Members are destroyed from last to first: the screen goes while the database it was given
    // still exists, and the folder goes after everything else.
    QTemporaryDir out;
    testsupport::PresenterScope presenters;
    ScriptedReportPresenter report;
    testsupport::EngineDatabase fixture;
    // Not owned: it points to the module that fixture holds.
    dtmDBGeral* database = nullptr;
    std::unique_ptr<TestScreen> screen;
};

TEST_F(ReportOutput, AnAbortInBeforeGetQueryParamsOutputsNothingAndPassesOn) {
    screen->abortParams = true;
    report.saveAs = path(QStringLiteral("r.pdf"));
    // The handlers are called directly, not through click(), so that EAbort reaches the test
    // without having to pass through Qt's signal delivery.
    EXPECT_THROW(screen->sbtPreviewClick(screen->sbtPreview), EAbort);
    EXPECT_THROW(screen->sbtPrintClick(screen->sbtPrint), EAbort);
    EXPECT_THROW(screen->sbtSalvarComoClick(screen->sbtSalvarComo), EAbort);

    // One for each of the three outputs: the event was reached every time, so it is the abort that
    // stopped them.
    EXPECT_EQ(screen->events.count(QStringLiteral("BeforeGetQueryParams")), 3);
    EXPECT_FALSE(screen->events.contains(QStringLiteral("AfterPreview")));
    EXPECT_FALSE(screen->events.contains(QStringLiteral("AfterPrint")));
    EXPECT_FALSE(screen->events.contains(QStringLiteral("after base preview")));
    EXPECT_FALSE(report.calls.contains(QStringLiteral("preview")));
    EXPECT_TRUE(outputFiles().isEmpty()) << outputFiles().join(' ').toStdString();
    EXPECT_TRUE(presenters.errors.shown.isEmpty());
}

TEST_F(ReportOutput, PreviewButtonShowsTheReportThenRaisesQRPAfterPreview) {
    screen->sbtPreview->click();
    // The whole list is compared, so a repeated, extra or misplaced event fails too. FormCreate is
    // there from SetUp.
    EXPECT_EQ(screen->events, (QStringList{"FormCreate", "BeforeGetQueryParams", "AfterPreview",
                                           "after base preview"}));
    EXPECT_TRUE(screen->flagSeen);
    EXPECT_TRUE(report.calls.contains(QStringLiteral("preview")));
    const QString text = pdfText(report.previewPdf);
    // Preview, print and save as PDF are compared with the same golden file, so all three must
    // give the same text.
    EXPECT_EQ(text, golden(QStringLiteral("pla901.pdf.txt"), text));
    EXPECT_TRUE(presenters.errors.shown.isEmpty())
        << presenters.errors.texts().join('\n').toStdString();
}

// Printed or saved from the preview as soon as it opens, before its pages grew: every row is
// read and laid out first, so the output is the whole report.
TEST_F(ReportOutput, PrintOrSaveFromAPreviewJustOpenedOutputsTheWholeReport) {
    // read turns the finished file into the text to compare; print chooses between printing and
    // saving from the open preview.
    struct Case {
        const char* what;
        const char* file;
        const char* golden;
        QString (*read)(const QString&);
        bool print;
    };
    for (const Case& c : {Case{"print", "printed.pdf", "pla901.pdf.txt", pdfText, true},
                          Case{"save", "saved.csv", "pla901.csv", fileText, false}}) {
        SCOPED_TRACE(c.what);
        const QString file = path(QString::fromUtf8(c.file));
        report.saveAs = file;
        // Starts as true so that the check after the click also fails if the preview never opened
        // and the script never ran.
        bool grownBefore = true;
        // The script refers to locals of this turn of the loop, so each turn must set a new one
        // before it clicks.
        report.inPreview = [&](host::ReportPages& pages) {
            grownBefore = pages.complete();
            if (c.print) {
                QPrinter printer;
                printer.setResolution(300);
                // With a PDF format and a file name the printer object writes a file, so no real
                // printer is needed.
                printer.setOutputFormat(QPrinter::PdfFormat);
                printer.setOutputFileName(file);
                EXPECT_TRUE(pages.print(screen.get(), printer));
            } else {
                pages.save(screen.get());
            }
        };
        screen->sbtPreview->click();
        // The pages must still have been incomplete when the script began; otherwise the output
        // would not show that printing or saving finishes them first.
        EXPECT_FALSE(grownBefore);
        ASSERT_TRUE(QFile::exists(file));
        const QString text = c.read(file);
        EXPECT_EQ(text, golden(QString::fromUtf8(c.golden), text));
    }
    EXPECT_TRUE(presenters.errors.shown.isEmpty())
        << presenters.errors.texts().join('\n').toStdString();
}

TEST_F(ReportOutput, PrintButtonPrintsThenRaisesQRPAfterPrint) {
    screen->sbtPrint->click();
    EXPECT_EQ(screen->events, (QStringList{"FormCreate", "BeforeGetQueryParams", "AfterPrint"}));
    const QString text = pdfText(report.printPdf);
    EXPECT_EQ(text, golden(QStringLiteral("pla901.pdf.txt"), text));
    EXPECT_TRUE(presenters.errors.shown.isEmpty())
        << presenters.errors.texts().join('\n').toStdString();
}

TEST_F(ReportOutput, SavedFilesMatchTheirGoldenFiles) {
    struct Case {
        const char* file;
        const char* golden;
        QString (*read)(const QString&);
    };
    // The kind follows the file's suffix, whatever its case: r.HTM must give the same content as
    // r.html.
    for (const Case& c :
         {Case{"r.csv", "pla901.csv", fileText}, Case{"r.html", "pla901.html", fileText},
          Case{"r.HTM", "pla901.html", fileText}, Case{"r.pdf", "pla901.pdf.txt", pdfText},
          Case{"r.xlsx", "pla901.xlsx.sheet.xml", sheetXml}}) {
        SCOPED_TRACE(c.file);
        report.saveAs = path(QString::fromUtf8(c.file));
        screen->sbtSalvarComo->click();
        ASSERT_TRUE(QFile::exists(report.saveAs));
        const QString saved = c.read(report.saveAs);
        EXPECT_EQ(saved, golden(QString::fromUtf8(c.golden), saved));
    }
    // Five files, five events: every save asks for the parameters anew, with nothing kept from the
    // save before.
    EXPECT_EQ(screen->events.count(QStringLiteral("BeforeGetQueryParams")), 5);
    EXPECT_FALSE(screen->events.contains(QStringLiteral("AfterPrint")));
    EXPECT_TRUE(presenters.errors.shown.isEmpty())
        << presenters.errors.texts().join('\n').toStdString();
}

// What a spreadsheet needs to open the files as they are: the CSV's byte order mark and
// separator, the workbook's codes stored as text with the heading row frozen.
TEST_F(ReportOutput, ExportsOpenInASpreadsheetAsTheyAre) {
    report.saveAs = path(QStringLiteral("r.csv"));
    screen->sbtSalvarComo->click();
    QFile csv(report.saveAs);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    // Raw bytes, not decoded text, because the byte order mark and the line ends are themselves
    // under test.
    const QByteArray bytes = csv.readAll();
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF")) << bytes.left(8).toHex().toStdString();
    // Undoing the CSV quoting of the first cell gives ="0101001", a formula whose result is text,
    // so a spreadsheet keeps the leading zero. In the second cell the quotes around Cia are
    // doubled in the same way, and the semicolons between cells stand outside the quotes.
    EXPECT_TRUE(bytes.contains("\r\n\"=\"\"0101001\"\"\";\"Sopa <Legumes> & \"\"Cia\"\"\";Padr"));

    report.saveAs = path(QStringLiteral("r.xlsx"));
    screen->sbtSalvarComo->click();
    // Written through a private temporary file, yet readable as any file the user saves.
    EXPECT_EQ(QFile::permissions(report.saveAs), QFile::permissions(csv.fileName()));
    const QString sheet = sheetXml(report.saveAs);
    // Codes are strings (inline or shared), never numbers: the leading zero stays.
    EXPECT_TRUE(sheet.contains(QStringLiteral("<t>0101003</t>"))) << sheet.toStdString();
    EXPECT_FALSE(sheet.contains(QStringLiteral("<v>101003</v>")));
    EXPECT_TRUE(sheet.contains(QStringLiteral("state=\"frozen\"")));
    EXPECT_TRUE(presenters.errors.shown.isEmpty())
        << presenters.errors.texts().join('\n').toStdString();
}

TEST(ReportCsv, TheCommaIsASettingAway) {
    TReportDefinition definition = readReportDefinition(
        QDir(reporttest::sourceDir()).filePath(QStringLiteral("reports/Pla901.json")));
    definition.csvSeparator = QLatin1Char(',');
    report::ReportData data;
    // The data only points to the definition, so the definition must outlive it.
    data.definition = &definition;
    data.fields = definition.layoutFields();
    QStringList row(data.fields.size(), QStringLiteral("x"));
    // Holds both separators. With the comma in force the cell has to be quoted, or "Arroz" and "
    // Feijão; Ovo" would read as two columns.
    row[data.fieldIndex(QStringLiteral("NMPRATOEQUI"))] = QStringLiteral("Arroz, Feijão; Ovo");
    data.rows.push_back(row);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    report::writeCsv(data, buffer, nullptr);
    const QString text = QString::fromUtf8(buffer.data());
    // The commas on both sides show that the cell stands between neighbours and that the quotes
    // enclose the whole value. The next check shows the heading row using the same separator.
    EXPECT_TRUE(text.contains(QStringLiteral(",\"Arroz, Feijão; Ovo\","))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Prato principal,Nome do prato principal,Origem")));
}

// A statement that cannot run, or does not bring the layout's fields, stops every kind of save
// with the reason of the statement, not as a failed write, and leaves no file.
TEST_F(ReportOutput, AStatementThatFailsStopsTheSaveWithItsOwnReason) {
    struct Case {
        const char* what;
        QStringList statement;
        const char* reason;
    };
    const TReportDefinition& shipped = *screen->chosenDefinition();
    // The outer SELECT passes on CDPRATO alone: the statement itself still runs, but its result
    // lacks the layout's other fields.
    QStringList fieldMissing = QStringList{QStringLiteral("SELECT Q.CDPRATO FROM (")} +
                               shipped.statement(SqlDialect::SQL) + QStringList{") Q"};
    QStringList undeclared = shipped.statement(SqlDialect::SQL);
    // Inserting at size - 1 puts the condition before the last line: of n lines, the old last one
    // moves from index n - 1 to n and stays last.
    undeclared.insert(undeclared.size() - 1, QStringLiteral("   AND E.CDPRATO <> :P_OUTRO"));
    const Case cases[] = {
        {"the engine refuses it", {QStringLiteral("SELEC CDPRATO FROM PRATOEQUI")}, "syntax"},
        {"a field is missing", fieldMissing, "não traz o campo 'NMPRATO'"},
        {"a parameter is not declared", undeclared, "parâmetro 'P_OUTRO'"},
    };
    for (const Case& c : cases) {
        // A copy for each case, so the shipped definition stays intact and no case inherits
        // another's statement.
        auto definition = std::make_shared<TReportDefinition>(shipped);
        definition->sql[static_cast<int>(SqlDialect::SQL)] = c.statement;
        screen->rpddPadrao->setDefinition(definition);
        for (const char* name : {"r.pdf", "r.csv", "r.html", "r.xlsx"}) {
            SCOPED_TRACE(std::string(c.what) + ", " + name);
            // Stays empty if nothing is thrown, and then the check for the reason fails; a save
            // that wrongly succeeds is caught this way.
            QString message;
            try {
                screen->rpddPadrao->SaveToFile(path(QString::fromUtf8(name)), screen.get());
            } catch (const HostError& e) {
                message = e.message();
            }
            EXPECT_TRUE(message.contains(QString::fromUtf8(c.reason))) << message.toStdString();
            EXPECT_FALSE(message.contains(QStringLiteral("não pôde ser gravado")))
                << message.toStdString();
            EXPECT_TRUE(outputFiles().isEmpty()) << outputFiles().join(' ').toStdString();
        }
    }
}

// With no rows the files still have their header, the counts say 0 and the page says so.
TEST(ReportFiles, NoRowsGiveTheHeaderAndZeroCounts) {
    TReportDefinition definition = readReportDefinition(
        QDir(reporttest::sourceDir()).filePath(QStringLiteral("reports/Pla901.json")));
    report::ReportData data;
    data.definition = &definition;
    data.fields = definition.layoutFields();
    data.choice = {{QStringLiteral("Origens"), QStringLiteral("Padrão")}};
    QBuffer csv;
    csv.open(QIODevice::WriteOnly);
    report::writeCsv(data, csv, nullptr);
    // Without rows the heading line is followed directly by the blank line and the counts.
    EXPECT_TRUE(QString::fromUtf8(csv.data())
                    .endsWith(QStringLiteral("Prato equivalente;Filial;Nome da filial;Serv.;"
                                             "Serviço\r\n\r\n"
                                             "Pratos principais;0\r\nEquivalências;0\r\n")))
        << csv.data().toStdString();
    QBuffer html;
    html.open(QIODevice::WriteOnly);
    report::writeHtml(data, html, nullptr);
    const QString page = QString::fromUtf8(html.data());
    EXPECT_TRUE(
        page.contains(QStringLiteral("<td>Padrão</td></tr>\n</table>\n"
                                     "<p>Nenhum registro encontrado.</p>\n"
                                     "<p class=\"totals\">Pratos principais: 0 · "
                                     "Equivalências: 0</p>")))
        << page.toStdString();
    // The message stands in place of the table, so no column headings may remain.
    EXPECT_FALSE(page.contains(QStringLiteral("<thead>")));
}

// A writer on a thread of its own gets every row in order and is finished after the last; its
// failure reaches the caller, who then never sees the output finished.
TEST(ReportFiles, AWriterOnItsOwnThreadGetsTheRowsInOrderAndPassesItsFailureOn) {
    // Fails on the row whose index is failAt, since seen.size() is the number of rows already
    // taken: with 300, rows 0 to 299 are kept and the next call throws. A failAt of -1 never
    // matches.
    struct Recorder final : report::RowWriter {
        explicit Recorder(int at) : failAt(at) {}
        void add(const QString* values) override {
            if (seen.size() == failAt) {
                throw HostError(QStringLiteral("disco cheio"));
            }
            seen.append(values[0] + values[1]);
        }
        void finish() override { finished = true; }
        const int failAt;
        QStringList seen;
        bool finished = false;
    };
    // No failure, the first row, one midway and the last of the 1000. A failure on the last row
    // may reach the caller only in finish(), which is why the whole run is expected to throw, not
    // a certain add.
    for (const int failAt : {-1, 0, 300, 999}) {
        SCOPED_TRACE(failAt);
        auto owned = std::make_unique<Recorder>(failAt);
        // Taken before the move below hands the object over; it stays valid as long as writer
        // lives.
        Recorder& recorder = *owned;
        std::pair<int, int> lastProgress;
        auto writer = report::threadedWriter(std::move(owned), 2,
                                             [&lastProgress](report::Stage, int done, int total) {
                                                 lastProgress = {done, total};
                                             });
        QStringList expected;
        const auto run = [&] {
            for (int i = 0; i < 1000; ++i) {
                // This array is gone after each turn, so the writer may not keep the pointer once
                // add has returned.
                const QString values[] = {QString::number(i), QStringLiteral("-")};
                expected.append(values[0] + values[1]);
                writer->add(values);
            }
            writer->finish();
        };
        if (failAt < 0) {
            run();
            EXPECT_EQ(recorder.seen, expected);
            EXPECT_TRUE(recorder.finished);
            EXPECT_EQ(lastProgress, std::make_pair(1000, 1000));
        } else {
            EXPECT_THROW(run(), HostError);
            // Exactly the rows before the failing one: none for 0, 300 for 300. Rows handed over
            // after it must not reach the recorder.
            EXPECT_EQ(recorder.seen, expected.mid(0, failAt));
            EXPECT_FALSE(recorder.finished);
        }
    }
}

TEST_F(ReportOutput, ASaveFailingMidwayLeavesNoFile) {
    for (const char* name : {"r.pdf", "r.csv", "r.html", "r.xlsx"}) {
        SCOPED_TRACE(name);
        report.saveAs = path(QString::fromUtf8(name));
        // Fails once the rows are written, before the file is complete.
        report.onProgress = [](int done, int total) -> bool {
            // Without total > 0, a progress call of 0 of 0 would count as complete and fail the
            // save too early.
            if (total > 0 && done == total) {
                throw HostError(QStringLiteral("disco cheio"));
            }
            return true;
        };
        // The leading :: names the global ReportOutput; without it, the name here means the
        // fixture class.
        EXPECT_THROW(screen->rpddPadrao->Execute(::ReportOutput::Save, screen.get()), HostError);
        EXPECT_TRUE(outputFiles().isEmpty()) << outputFiles().join(' ').toStdString();
        // Each progress that was begun must also be ended, even when the save leaves through an
        // exception.
        EXPECT_EQ(report.progressCalls.count(QStringLiteral("begin")),
                  report.progressCalls.count(QStringLiteral("end")));
    }
}

TEST_F(ReportOutput, CancelsEndNormallyAndLeaveNothing) {
    struct Case {
        const char* what;
        ::ReportOutput output;
        std::function<void(ScriptedReportPresenter&)> script;
        bool paramsAsked;
    };
    // The expected flag fixes the order of steps: the file and printer dialogs come before
    // BeforeGetQueryParams, so cancelling them leaves it unraised, while a cancel through progress
    // comes after it.
    const Case cases[] = {
        {"save dialog cancelled", ::ReportOutput::Save,
         [](ScriptedReportPresenter& r) { r.saveAs.clear(); }, false},
        {"print dialog cancelled", ::ReportOutput::Print,
         [](ScriptedReportPresenter& r) { r.acceptPrinter = false; }, false},
        {"progress cancelled while saving", ::ReportOutput::Save,
         [this](ScriptedReportPresenter& r) {
             r.saveAs = path(QStringLiteral("r.pdf"));
             // Goes on until the last step and cancels there: with a total of 40, 39 returns true
             // and 40 returns false. The output is then nearly done and still has to be removed.
             r.onProgress = [](int done, int total) { return !(total > 0 && done == total); };
         },
         true},
        {"progress cancelled before printing", ::ReportOutput::Print,
         [](ScriptedReportPresenter& r) { r.onProgress = [](int, int) { return false; }; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one screen and one presenter, so the events and answers of the case
        // before are reset before the script changes its own.
        screen->events.clear();
        report.saveAs = path(QStringLiteral("r.pdf"));
        report.acceptPrinter = true;
        report.onProgress = nullptr;
        c.script(report);
        // A cancel is no error: Execute returns normally, whereas a HostError thrown from the
        // progress call passes through to the caller.
        EXPECT_NO_THROW(screen->rpddPadrao->Execute(c.output, screen.get()));
        EXPECT_EQ(screen->events.contains(QStringLiteral("BeforeGetQueryParams")), c.paramsAsked);
        EXPECT_FALSE(screen->events.contains(QStringLiteral("AfterPrint")));
        EXPECT_TRUE(outputFiles().isEmpty()) << outputFiles().join(' ').toStdString();
    }
}

TEST_F(ReportOutput, AFileOfAnotherKindIsRefusedBeforeAnythingRuns) {
    // The suffix is refused before BeforeGetQueryParams, so the user is not asked for parameters
    // for a file that cannot be written.
    report.saveAs = path(QStringLiteral("r.docx"));
    EXPECT_THROW(screen->rpddPadrao->Execute(::ReportOutput::Save, screen.get()), HostError);
    EXPECT_FALSE(screen->events.contains(QStringLiteral("BeforeGetQueryParams")));
    EXPECT_TRUE(outputFiles().isEmpty());
}

}  // namespace
