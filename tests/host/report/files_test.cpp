// The saved files read back with the tools people open them with: poppler for the PDF,
// LibreOffice for the CSV, the XLSX's own XML, tidy for the HTML.

#include "host/report/reportlayout.h"
#include "support/report_fixture.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QPdfWriter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <map>

namespace {

using reporttest::equivalenceReport;

struct Ran {
    int exitCode = -1;
    QString out;
};

Ran run(const QString& program, const QStringList& arguments, int timeoutMs = 60000) {
    QProcess process;
    process.start(program, arguments);
    Ran result;
    if (process.waitForFinished(timeoutMs) && process.exitStatus() == QProcess::NormalExit) {
        result.exitCode = process.exitCode();
    }
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    return result;
}

QString zipEntry(const QString& path, const QString& entry) {
    return run(QStringLiteral("unzip"), {QStringLiteral("-p"), path, entry}).out;
}

// A report whose choice and rows hold what the outputs must keep: words with "fi", codes with
// leading zeros, names a spreadsheet would take for formulas.
struct Sample {
    ReportDefinition definition = equivalenceReport();
    report::ReportData data;

    static const QStringList& formulaLikeNames() {
        static const QStringList names = {QStringLiteral("=1+1"),  QStringLiteral("+5511"),
                                          QStringLiteral("-2+3"),  QStringLiteral("@SUM(1)"),
                                          QStringLiteral("\tTAB"), QStringLiteral("\rCR")};
        return names;
    }

    Sample() {
        data.definition = &definition;
        data.when = QDateTime(QDate(2024, 3, 5), QTime(14, 30));
        data.fields = definition.layoutFields();
        data.author = QStringLiteral("MARIA");
        data.choice = {{QStringLiteral("Pratos principais"), QStringLiteral("0101001 a 0201001")},
                       {QStringLiteral("Agrupamento de filiais"), QStringLiteral("Nenhum")},
                       {QStringLiteral("Filiais"), QStringLiteral("Todas")}};
        int serial = 0;
        for (const QString& name : formulaLikeNames() + QStringList{QStringLiteral("Bife")}) {
            QStringList row(data.fields.size(), QStringLiteral("-"));
            set(row, "CDPRATO", QStringLiteral("0101001"));
            set(row, "NMPRATO", QStringLiteral("Sopa da filial"));
            set(row, "NMORIGEM", QStringLiteral("Local"));
            set(row, "CDPRATOEQUI", QStringLiteral("01020%1").arg(++serial, 2, 10, QChar(u'0')));
            set(row, "NMPRATOEQUI", name);
            set(row, "CDFILIAL", QStringLiteral("0002"));
            set(row, "NMFILIAL", QStringLiteral("Filial Norte"));
            data.rows.push_back(row);
        }
    }
    void set(QStringList& row, const char* field, const QString& value) const {
        row[data.fieldIndex(QString::fromLatin1(field))] = value;
    }
};

QString savePdf(const report::ReportData& data, const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return QStringLiteral("cannot write");
    }
    report::writeRows(data, *report::pdfWriter(data, file, nullptr));
    return {};
}

// The value of "Key:" in pdfinfo's answer.
QString infoField(const QString& info, const QString& key) {
    const QRegularExpression line(QStringLiteral("^%1:\\s*(.*)$").arg(key),
                                  QRegularExpression::MultilineOption);
    return line.match(info).captured(1).trimmed();
}

// Every word of page 1 with its left and right edge, as pdftotext -bbox gives them.
struct Word {
    QString text;
    double left;
    double right;
    double top;
};
std::vector<Word> pageWords(const QString& path) {
    const Ran bbox = run(QStringLiteral("pdftotext"),
                         {QStringLiteral("-bbox"), QStringLiteral("-f"), QStringLiteral("1"),
                          QStringLiteral("-l"), QStringLiteral("1"), path, QStringLiteral("-")});
    std::vector<Word> words;
    static const QRegularExpression word(
        QStringLiteral("<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" xMax=\"([\\d.]+)\" "
                       "yMax=\"[\\d.]+\">([^<]*)</word>"));
    for (auto it = word.globalMatch(bbox.out); it.hasNext();) {
        const auto m = it.next();
        words.push_back({m.captured(4), m.captured(1).toDouble(), m.captured(3).toDouble(),
                         m.captured(2).toDouble()});
    }
    return words;
}

// The PDF's text comes out as typed, its properties say who ran what, and the archive setting
// gives PDF/A-1b; the header's values start in one column clear of the widest label.
TEST(ReportPdf, TextPropertiesAndArchiveFormReadBackWithPoppler) {
    QTemporaryDir dir;
    for (const bool archive : {false, true}) {
        SCOPED_TRACE(archive ? "archive" : "plain");
        Sample sample;
        sample.definition.pdfArchive = archive;
        const QString path =
            dir.filePath(archive ? QStringLiteral("a.pdf") : QStringLiteral("p.pdf"));
        ASSERT_EQ(savePdf(sample.data, path), QString());

        const Ran text = run(QStringLiteral("pdftotext"), {path, QStringLiteral("-")});
        ASSERT_EQ(text.exitCode, 0);
        EXPECT_TRUE(text.out.contains(QStringLiteral("Agrupamento de filiais:")))
            << text.out.toStdString();
        EXPECT_TRUE(text.out.contains(QStringLiteral("Sopa da filial")));
        static const QRegularExpression ligature(QStringLiteral("[\\x{FB00}-\\x{FB06}]"));
        EXPECT_FALSE(text.out.contains(ligature)) << text.out.toStdString();

        const Ran info = run(QStringLiteral("pdfinfo"), {path});
        ASSERT_EQ(info.exitCode, 0) << info.out.toStdString();
        EXPECT_EQ(infoField(info.out, QStringLiteral("Title")), sample.definition.title);
        EXPECT_EQ(infoField(info.out, QStringLiteral("Author")), QStringLiteral("MARIA"));
        EXPECT_EQ(infoField(info.out, QStringLiteral("Subject")),
                  QStringLiteral("Pratos principais: 0101001 a 0201001; Agrupamento de filiais: "
                                 "Nenhum; Filiais: Todas"));
        EXPECT_EQ(infoField(info.out, QStringLiteral("Keywords")),
                  QStringLiteral("Pla901, ") + sample.definition.title);
        EXPECT_EQ(infoField(info.out, QStringLiteral("Pages")), QStringLiteral("1"));
        const QString meta = run(QStringLiteral("pdfinfo"), {QStringLiteral("-meta"), path}).out;
        EXPECT_EQ(meta.contains(QStringLiteral("<pdfaid:part>1</pdfaid:part>")), archive);
        if (archive) {
            EXPECT_TRUE(
                meta.contains(QStringLiteral("<pdfaid:conformance>B</pdfaid:conformance>")));
            EXPECT_TRUE(meta.contains(QStringLiteral("<rdf:li>MARIA</rdf:li>")));
            // The packet opens with the byte order mark, in UTF-8, as XMP asks.
            EXPECT_TRUE(meta.startsWith(QStringLiteral("<?xpacket begin=\"\uFEFF\"")))
                << meta.toStdString();
        }
        // The page renders.
        EXPECT_EQ(run(QStringLiteral("pdftoppm"),
                      {QStringLiteral("-r"), QStringLiteral("30"), QStringLiteral("-png"), path,
                       dir.filePath(QStringLiteral("page"))})
                      .exitCode,
                  0);

        // The header block: each value starts where the others do, past the widest label.
        const std::vector<Word> words = pageWords(path);
        double labelsEnd = 0;
        std::vector<double> valueStarts;
        // The header block, above the first caption (the counts at the end name "principais:" too).
        for (size_t i = 0; i < words.size() && words[i].text != QStringLiteral("principal:"); ++i) {
            const bool label = words[i].text == QStringLiteral("principais:") ||
                               words[i].text == QStringLiteral("filiais:") ||
                               words[i].text == QStringLiteral("Filiais:");
            if (label && i + 1 < words.size() && words[i + 1].top == words[i].top) {
                labelsEnd = std::max(labelsEnd, words[i].right);
                valueStarts.push_back(words[i + 1].left);
            }
        }
        ASSERT_EQ(valueStarts.size(), 3U) << text.out.toStdString();
        for (const double start : valueStarts) {
            EXPECT_DOUBLE_EQ(start, valueStarts.front());
        }
        // The gap after the labels (6 points), measured on the text as drawn.
        EXPECT_NEAR(valueStarts.front() - labelsEnd, 6.0, 0.25) << "points between label and value";
    }
}

// The PDF written as its rows arrive, holding a few pages of them, has the pages of the page
// model over every row held: the same breaks, continuations, captions and page count.
TEST(ReportPdf, WrittenAsItsRowsArriveItHasThePagesOfTheWholeModel) {
    QTemporaryDir dir;
    const ReportDefinition definition = equivalenceReport();
    const report::ReportData data = reporttest::wrappingFixture(definition, 300);
    ASSERT_GT(data.rows.size(), 3000U);  // several times the rows the writer holds
    const QString streamed = dir.filePath(QStringLiteral("streamed.pdf"));
    ASSERT_EQ(savePdf(data, streamed), QString());
    const QString held = dir.filePath(QStringLiteral("held.pdf"));
    {
        const report::PageModel pages(data, nullptr);
        QPdfWriter writer(held);
        writer.setResolution(300);
        report::paintPages(pages, writer, nullptr);
    }
    const QStringList a = run(QStringLiteral("pdftotext"), {streamed, QStringLiteral("-")})
                              .out.split(QLatin1Char('\f'));
    const QStringList b =
        run(QStringLiteral("pdftotext"), {held, QStringLiteral("-")}).out.split(QLatin1Char('\f'));
    ASSERT_GT(b.size(), 50);
    ASSERT_EQ(a.size(), b.size());
    for (qsizetype page = 0; page < a.size(); ++page) {
        EXPECT_EQ(a[page], b[page]) << "page " << page + 1;
    }
}

// A sheet's cells as LibreOffice wrote them: reference to type, value and formula.
struct Cell {
    QString type;
    QString value;
    bool formula = false;
};
std::map<QString, Cell> sheetCells(const QString& xlsx) {
    QStringList shared;
    QXmlStreamReader strings(zipEntry(xlsx, QStringLiteral("xl/sharedStrings.xml")));
    while (!strings.atEnd()) {
        if (strings.readNext() == QXmlStreamReader::StartElement && strings.name() == u"si") {
            shared.append(strings.readElementText(QXmlStreamReader::IncludeChildElements));
        }
    }
    std::map<QString, Cell> cells;
    QXmlStreamReader sheet(zipEntry(xlsx, QStringLiteral("xl/worksheets/sheet1.xml")));
    QString at;
    while (!sheet.atEnd()) {
        sheet.readNext();
        if (!sheet.isStartElement()) {
            continue;
        }
        if (sheet.name() == u"c") {
            at = sheet.attributes().value(QStringLiteral("r")).toString();
            cells[at].type = sheet.attributes().value(QStringLiteral("t")).toString();
        } else if (sheet.name() == u"f") {
            cells[at].formula = true;
        } else if (sheet.name() == u"v") {
            Cell& cell = cells[at];
            cell.value = sheet.readElementText();
            if (cell.type == u"s") {
                cell.value = shared.value(cell.value.toInt());
            }
        } else if (sheet.name() == u"t") {
            cells[at].value = sheet.readElementText();
        }
    }
    return cells;
}

// Opened in LibreOffice Calc with the Brazilian options (";", UTF-8), codes keep their zeros
// (the default; the plain setting gives the numbers a spreadsheet makes of them), and names
// that look like formulas stay text there, as they do in the XLSX and the HTML.
TEST(ReportCsv, CodesAndFormulaLikeNamesSurviveLibreOffice) {
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty()) {
        GTEST_SKIP() << "LibreOffice (libreoffice-calc-nogui) is not installed";
    }
    QTemporaryDir dir;
    Sample text;
    Sample plain;
    plain.definition.csvCodesAsText = false;
    for (const auto& [sample, name] :
         {std::pair{&text, "text.csv"}, std::pair{&plain, "plain.csv"}}) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        report::writeCsv(sample->data, file, nullptr);
    }
    // One start of LibreOffice for both files, with a profile of its own.
    QProcess office;
    office.setProcessEnvironment([&dir] {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), dir.path());
        return env;
    }());
    office.start(
        soffice,
        {QStringLiteral("--headless"), QStringLiteral("--norestore"),
         QStringLiteral("--infilter=CSV:59,34,76,1"), QStringLiteral("--convert-to"),
         QStringLiteral("xlsx"), QStringLiteral("--outdir"), dir.path(),
         dir.filePath(QStringLiteral("text.csv")), dir.filePath(QStringLiteral("plain.csv"))});
    ASSERT_TRUE(office.waitForFinished(180000));
    ASSERT_EQ(office.exitCode(), 0) << office.readAllStandardError().toStdString();

    // Rows: title, date, 3 choice lines, blank, headings (row 7), the data from row 8.
    const auto cellsOf = [&dir](const char* file) {
        return sheetCells(dir.filePath(QString::fromLatin1(file)));
    };
    const std::map<QString, Cell> asText = cellsOf("text.xlsx");
    const std::map<QString, Cell> asPlain = cellsOf("plain.xlsx");
    const int columnOfEqui = static_cast<int>(text.data.fieldIndex(QStringLiteral("CDPRATOEQUI")));
    const int columnOfName = static_cast<int>(text.data.fieldIndex(QStringLiteral("NMPRATOEQUI")));
    const int columnOfBranch = static_cast<int>(text.data.fieldIndex(QStringLiteral("CDFILIAL")));
    const auto ref = [](int column, int row) {
        return QString(QChar(u'A' + column)) + QString::number(row);
    };
    ASSERT_TRUE(asText.count(ref(0, 8))) << "no data row where expected";
    EXPECT_EQ(asText.at(ref(0, 8)).value, QStringLiteral("0101001"));
    EXPECT_NE(asText.at(ref(0, 8)).type, QStringLiteral("n"));
    EXPECT_EQ(asText.at(ref(columnOfBranch, 8)).value, QStringLiteral("0002"));
    EXPECT_EQ(asText.at(ref(columnOfEqui, 9)).value, QStringLiteral("0102002"));
    EXPECT_EQ(asPlain.at(ref(0, 8)).value, QStringLiteral("101001"));
    EXPECT_EQ(asPlain.at(ref(0, 8)).type, QStringLiteral("n"));
    EXPECT_EQ(asText.at(ref(1, 3)).value, QStringLiteral("0101001 a 0201001"));
    // The date as the report prints it, whatever the spreadsheet's idea of day and month.
    EXPECT_EQ(asText.at(ref(0, 2)).value, QStringLiteral("05/03/2024 14:30"));
    // The empty mark stays as it is.
    EXPECT_EQ(
        asText.at(ref(static_cast<int>(text.data.fieldIndex(QStringLiteral("CDSERVFILI"))), 8))
            .value,
        QStringLiteral("-"));
    for (int i = 0; i < Sample::formulaLikeNames().size(); ++i) {
        const QString& name = Sample::formulaLikeNames()[i];
        SCOPED_TRACE(name.toStdString());
        const Cell& cell = asText.at(ref(columnOfName, 8 + i));
        EXPECT_FALSE(cell.formula);
        // LibreOffice takes a quoted CR for a line break.
        EXPECT_EQ(QString(cell.value).replace(u'\n', u'\r'), QLatin1Char('\'') + name);
    }

    // The same names are plain text in the XLSX (an inline string, no formula) and the HTML.
    const QString xlsx = dir.filePath(QStringLiteral("r.xlsx"));
    report::writeXlsx(text.data, xlsx, nullptr);
    const QString sheet = zipEntry(xlsx, QStringLiteral("xl/worksheets/sheet1.xml"));
    EXPECT_FALSE(sheet.contains(QStringLiteral("<f>")));
    EXPECT_TRUE(sheet.contains(QStringLiteral("<t>=1+1</t>"))) << sheet.toStdString();
    EXPECT_TRUE(sheet.contains(QStringLiteral("<t>@SUM(1)</t>")));
    QBuffer html;
    html.open(QIODevice::WriteOnly);
    report::writeHtml(text.data, html, nullptr);
    EXPECT_TRUE(html.data().contains("<td>=1+1</td>"));
    EXPECT_TRUE(html.data().contains("<td>-2+3</td>"));
}

// The XLSX says what it is (title, author, subject, keywords), filters on its headings and holds
// the date as a date.
TEST(ReportXlsx, PropertiesFilterAndDateReadBackFromItsXml) {
    QTemporaryDir dir;
    const Sample sample;
    const QString path = dir.filePath(QStringLiteral("r.xlsx"));
    report::writeXlsx(sample.data, path, nullptr);
    const QString core = zipEntry(path, QStringLiteral("docProps/core.xml"));
    EXPECT_TRUE(
        core.contains(QStringLiteral("<dc:title>%1</dc:title>").arg(sample.definition.title)))
        << core.toStdString();
    EXPECT_TRUE(core.contains(QStringLiteral("<dc:creator>MARIA</dc:creator>")));
    EXPECT_TRUE(core.contains(QStringLiteral("<dc:subject>Pratos principais: 0101001 a 0201001;")));
    EXPECT_TRUE(core.contains(QStringLiteral("<cp:keywords>Pla901, ")));

    const QString sheet = zipEntry(path, QStringLiteral("xl/worksheets/sheet1.xml"));
    // Headings on row 7 (title, date, 3 choice lines, a blank), 7 rows below, 9 fields (A..I).
    EXPECT_TRUE(sheet.contains(QStringLiteral("<autoFilter ref=\"A7:I14\"/>")))
        << sheet.toStdString();
    const QRegularExpression dateCell(
        QStringLiteral("<c r=\"A2\" s=\"(\\d+)\"><v>([\\d.]+)</v></c>"));
    const auto date = dateCell.match(sheet);
    ASSERT_TRUE(date.hasMatch()) << sheet.toStdString();
    // 2024-03-05 14:30 as a spreadsheet's day number.
    EXPECT_NEAR(date.captured(2).toDouble(), 45356 + 14.5 / 24, 1e-6);
    const QString styles = zipEntry(path, QStringLiteral("xl/styles.xml"));
    EXPECT_TRUE(styles.contains(QStringLiteral("formatCode=\"dd/mm/yyyy hh:mm\"")))
        << styles.toStdString();
}

// The HTML is one table with one set of columns, captioned, its headings scoped, and passes an
// HTML checker; printed, it pages like the PDF.
TEST(ReportHtml, OneTableOfScopedHeadingsPassesTidy) {
    if (QStandardPaths::findExecutable(QStringLiteral("tidy")).isEmpty()) {
        GTEST_SKIP() << "tidy is not installed";
    }
    QTemporaryDir dir;
    const ReportDefinition definition = equivalenceReport();
    const report::ReportData data = reporttest::wrappingFixture(definition, 4);
    const QString path = dir.filePath(QStringLiteral("r.html"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        report::writeHtml(data, file, nullptr);
    }
    QProcess tidy;
    tidy.start(QStringLiteral("tidy"), {QStringLiteral("-errors"), QStringLiteral("-quiet"), path});
    ASSERT_TRUE(tidy.waitForFinished(60000));
    EXPECT_EQ(tidy.exitCode(), 0) << tidy.readAllStandardError().toStdString();

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString page = QString::fromUtf8(file.readAll());
    EXPECT_EQ(page.count(QStringLiteral("<table class=\"report\">")), 1);
    EXPECT_EQ(page.count(QStringLiteral("<thead>")), 1);
    EXPECT_EQ(page.count(QStringLiteral("<col ")),
              static_cast<qsizetype>(definition.columns.size()));
    EXPECT_EQ(page.count(QStringLiteral("<th scope=\"col\">")),
              static_cast<qsizetype>(definition.columns.size()));
    EXPECT_EQ(page.count(QStringLiteral("<th scope=\"rowgroup\"")), data.groupCount());
    EXPECT_EQ(page.count(QStringLiteral("<th scope=\"row\">")),
              static_cast<qsizetype>(data.choice.size()));
    EXPECT_TRUE(page.contains(QStringLiteral("<caption>%1</caption>").arg(definition.title)));
    EXPECT_TRUE(page.contains(
        QStringLiteral("@page { size: A4 portrait; margin: %1mm;").arg(definition.marginMm)));
    EXPECT_TRUE(page.contains(QStringLiteral("counter(page) \" de \" counter(pages)")));
}

// Printed by a browser (Chromium, headless), the HTML pages like the PDF: A4 pages, each with
// the headings and "Página n de m" at its foot, no row split.
TEST(ReportHtml, PrintedByABrowserItPagesLikeThePdf) {
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (chromium.isEmpty()) {
        GTEST_SKIP() << "chromium is not installed";
    }
    QTemporaryDir dir;
    const ReportDefinition definition = equivalenceReport();
    const report::ReportData data = reporttest::wrappingFixture(definition, 20);
    const QString html = dir.filePath(QStringLiteral("r.html"));
    {
        QFile file(html);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        report::writeHtml(data, file, nullptr);
    }
    const QString pdf = dir.filePath(QStringLiteral("printed.pdf"));
    QProcess browser;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), dir.path());
    browser.setProcessEnvironment(env);
    browser.start(chromium,
                  {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"),
                   QStringLiteral("--disable-gpu"), QStringLiteral("--no-pdf-header-footer"),
                   QStringLiteral("--user-data-dir=") + dir.filePath(QStringLiteral("profile")),
                   QStringLiteral("--print-to-pdf=") + pdf, QUrl::fromLocalFile(html).toString()});
    ASSERT_TRUE(browser.waitForFinished(180000));
    ASSERT_TRUE(QFile::exists(pdf)) << browser.readAllStandardError().toStdString();
    const QString info = run(QStringLiteral("pdfinfo"), {pdf}).out;
    const int pages = infoField(info, QStringLiteral("Pages")).toInt();
    ASSERT_GT(pages, 2);
    EXPECT_TRUE(infoField(info, QStringLiteral("Page size")).contains(QStringLiteral("(A4)")))
        << info.toStdString();
    const QStringList texts =
        run(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}).out.split(QLatin1Char('\f'));
    for (int page = 0; page < pages; ++page) {
        SCOPED_TRACE(page + 1);
        EXPECT_TRUE(
            texts.value(page).contains(QStringLiteral("Página %1 de %2").arg(page + 1).arg(pages)));
        EXPECT_TRUE(texts.value(page).contains(QStringLiteral("Prato equivalente")));
    }
}

}  // namespace
