/*
 * Checks how report definitions, JSON files in a directory, are found by report code, validated
 * and offered for choice. Most tests write small files into a temporary directory, open a test
 * screen on it, and compare its combo box and buttons with the messages the recording presenters
 * caught. The last two call the listing function directly and look at its two results, the usable
 * definitions and the problems. The screen tests expect the code Pla901, so their file names and
 * contents are built around it.
 */
#include "host/report/reportdefinition.h"
#include "support/recording_presenters.h"
#include "support/report_fixture.h"
#include "support/report_screen.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// Builds the smallest definition these tests treat as valid: one parameter, one query that uses
// it, one column. Both values go into a single arg call, which fills the two places in one pass,
// so a title containing "%1" would stay as typed.
QString definition(const QString& code, const QString& title) {
    return QStringLiteral(
               R"({"code": "%1", "title": "%2", "parameters": ["P_A"],
                   "sql": {"SQL": ["SELECT A FROM T WHERE A = :P_A"]},
                   "layout": {"columns": [{"field": "A", "label": "A"}]}})")
        .arg(code, title);
}

// Returns void because ASSERT_TRUE needs it. A failed open ends only this helper, and the calling
// test runs on with the failure recorded. The file is closed when the helper returns, so its text
// is on disk before a screen reads the directory.
void writeFile(const QDir& dir, const QString& name, const QString& text) {
    QFile file(dir.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text.toUtf8());
}

// True only when all three are enabled, so an expected false is met as soon as one of them is
// disabled.
bool buttonsEnabled(const TfrmDadosGerRel& screen) {
    return screen.sbtPreview->isEnabled() && screen.sbtPrint->isEnabled() &&
           screen.sbtSalvarComo->isEnabled();
}

TEST(ReportDefinitions, ListsTheDefinitionsOfTheReportCodeUnderTheBusyText) {
    QTemporaryDir dir;
    const QDir reports(dir.path());
    writeFile(reports, QStringLiteral("Pla901.json"), definition("Pla901", "Equivalentes"));
    // File name and inner code both differ in case from Pla901, yet this definition must be
    // listed. Of the four files, Pla902.json drops out by its code and Pla901.txt by its
    // extension, which leaves two.
    writeFile(reports, QStringLiteral("pla901-resumo.json"), definition("PLA901", "Resumo"));
    writeFile(reports, QStringLiteral("Pla902.json"), definition("Pla902", "Outro relatório"));
    writeFile(reports, QStringLiteral("Pla901.txt"), definition("Pla901", "Não é definição"));

    testsupport::PresenterScope presenters;
    reporttest::TestScreen screen(dir.path());
    EXPECT_FALSE(buttonsEnabled(screen));
    screen.create();
    screen.create();  // FormCreate runs once

    EXPECT_EQ(screen.events, QStringList{QStringLiteral("FormCreate")});
    ASSERT_EQ(screen.cbbReportNames->count(), 2);
    EXPECT_EQ(screen.cbbReportNames->itemText(0), QStringLiteral("Equivalentes"));
    EXPECT_EQ(screen.cbbReportNames->itemText(1), QStringLiteral("Resumo"));
    EXPECT_TRUE(buttonsEnabled(screen));
    EXPECT_TRUE(presenters.errors.shown.isEmpty());
    // Comparing the whole list also shows that the second create brought up no second busy text.
    EXPECT_EQ(presenters.busy.events,
              (QStringList{QStringLiteral("show:0:Validando tradução de relatórios"),
                           QStringLiteral("hide")}));
    ASSERT_NE(screen.chosenDefinition(), nullptr);
    EXPECT_EQ(screen.chosenDefinition()->parameters, QStringList{QStringLiteral("P_A")});
}

TEST(ReportDefinitions, NoneFoundShowsArqRelErrWithCodeAndDirectory) {
    QTemporaryDir dir;
    // A path inside the fresh temporary directory that is never created, so the directory itself
    // is absent, not just empty.
    const QString missing = QDir(dir.path()).filePath(QStringLiteral("nao-existe"));
    testsupport::PresenterScope presenters;
    reporttest::TestScreen screen(missing);
    screen.create();

    EXPECT_EQ(presenters.errors.texts(),
              QStringList{QStringLiteral("O arquivo contendo a definição do relatório de código "
                                         "'Pla901' não foi encontrado no diretório '%1'.")
                              .arg(missing)});
    EXPECT_EQ(screen.cbbReportNames->count(), 0);
    EXPECT_FALSE(buttonsEnabled(screen));
    // The busy text must also be gone when nothing was found.
    EXPECT_FALSE(presenters.busy.visible);
}

TEST(ReportDefinitions, BrokenDefinitionIsNamedWithItsReason) {
    struct Case {
        const char* content;
        const char* reason;
    };
    // Each entry should fail for its own reason only. The last has a file name that fits Pla901
    // but holds the code Pla999: that is reported, while Pla902.json in the first test is passed
    // over without a message.
    const Case cases[] = {
        {R"({"code": "Pla901", "title": )", "JSON inválido"},
        {"[1, 2]", "não é um objeto JSON"},
        {R"({"code": "Pla901", "title": "T", "layout": {"columns": [{"field": "A"}]}})",
         "falta a consulta 'sql.SQL'"},
        {R"({"code": "Pla901", "title": "T", "sql": {"SQL": "SELECT 1"}})", "não tem colunas"},
        {R"({"code": "Pla901", "title": "T", "sql": {"SQL": "SELECT 1", "SQL_XX": "x"},
             "layout": {"columns": [{"field": "A"}]}})",
         "dialeto desconhecido 'SQL_XX'"},
        {R"({"code": "Pla901", "title": "T", "parameters": ["P_A", "P_A"],
             "sql": {"SQL": "SELECT 1"}, "layout": {"columns": [{"field": "A"}]}})",
         "declarado duas vezes"},
        {R"({"code": "Pla999", "title": "T", "sql": {"SQL": "SELECT 1"},
             "layout": {"columns": [{"field": "A"}]}})",
         "é do relatório 'Pla999'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        QTemporaryDir dir;
        const QDir reports(dir.path());
        // A good definition sits beside the broken one, which must neither hide it nor disable the
        // buttons.
        writeFile(reports, QStringLiteral("Pla901.json"), definition("Pla901", "Bom"));
        writeFile(reports, QStringLiteral("Pla901-quebrado.json"), QString::fromUtf8(c.content));

        testsupport::PresenterScope presenters;
        reporttest::TestScreen screen(dir.path());
        screen.create();

        EXPECT_EQ(screen.cbbReportNames->count(), 1);
        EXPECT_TRUE(buttonsEnabled(screen));
        // Stops the test here unless there is exactly one message, since front() on an empty list
        // is undefined.
        ASSERT_EQ(presenters.errors.shown.size(), 1);
        const QString text = presenters.errors.shown.front().text;
        EXPECT_TRUE(text.contains(QStringLiteral("Pla901-quebrado.json: "))) << text.toStdString();
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.reason))) << text.toStdString();
    }
}

TEST(ReportDefinitions, OnlyBrokenDefinitionsGiveArqRelErrAndTheReasons) {
    QTemporaryDir dir;
    writeFile(QDir(dir.path()), QStringLiteral("Pla901.json"), QStringLiteral("not json"));
    testsupport::PresenterScope presenters;
    reporttest::TestScreen screen(dir.path());
    screen.create();
    // Not-found text and reasons must arrive as one message, the not-found text first.
    ASSERT_EQ(presenters.errors.shown.size(), 1);
    const QString text = presenters.errors.shown.front().text;
    EXPECT_TRUE(text.startsWith(QStringLiteral("O arquivo contendo"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Pla901.json: JSON inválido"))) << text.toStdString();
    EXPECT_FALSE(buttonsEnabled(screen));
}

TEST(ReportDefinitions, ACodeThatCouldNameAnotherFolderListsNothing) {
    QTemporaryDir dir;
    const QDir reports(dir.path());
    ASSERT_TRUE(reports.mkdir(QStringLiteral("sub")));
    writeFile(reports, QStringLiteral("sub/x.json"), definition("x", "X"));
    // Taken as a wildcard, "*" would match x.json in the listed directory. These codes must give
    // an empty result without any problem being reported.
    for (const QString& code :
         {QStringLiteral("../x"), QStringLiteral("sub/x"), QStringLiteral("*"), QString()}) {
        SCOPED_TRACE(code.toStdString());
        const TReportListing listing = listReportDefinitions(reports.filePath("sub"), code);
        EXPECT_TRUE(listing.definitions.empty());
        EXPECT_TRUE(listing.problems.isEmpty());
    }
    // The counter-check: the same directory does list x, so the empty results above come from the
    // codes.
    EXPECT_EQ(
        listReportDefinitions(reports.filePath("sub"), QStringLiteral("x")).definitions.size(), 1u);
}

TEST(ReportDefinitions, TheShippedEquivalenceDefinitionIsValid) {
    const TReportListing listing =
        listReportDefinitions(QDir(reporttest::sourceDir()).filePath(QStringLiteral("reports")),
                              QStringLiteral("Pla901"));
    EXPECT_TRUE(listing.problems.isEmpty()) << listing.problems.join('\n').toStdString();
    ASSERT_EQ(listing.definitions.size(), 1u);
    const TReportDefinition& d = *listing.definitions.front();
    EXPECT_EQ(d.title, QStringLiteral("Relatório de Pratos Equivalentes"));
    // The order of the parameters is compared too, not just their names.
    EXPECT_EQ(d.parameters, (QStringList{"P_NRLISTA", "P_IDPADRAO", "P_IDLOCAL", "P_IDPORSERVICO",
                                         "P_TODOS", "P_CDPRATOINI", "P_CDPRATOFIN"}));
    for (SqlDialect dialect :
         {SqlDialect::SQL, SqlDialect::SQL_ORACLE, SqlDialect::SQL_MSSQL, SqlDialect::SQL_IB}) {
        EXPECT_FALSE(d.statement(dialect).isEmpty());
    }
}

}  // namespace
