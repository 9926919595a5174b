#include "host/report/reportlayout.h"
#include "report_fixture.h"

#include <QDir>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

#include <gtest/gtest.h>

namespace {

// `groups` main dishes with `perGroup` equivalents each, in the equivalence report's fields.
report::ReportData manyGroups(const TReportDefinition& definition, int groups, int perGroup) {
    report::ReportData data;
    data.definition = &definition;
    data.fields = definition.layoutFields();
    for (int g = 0; g < groups; ++g) {
        for (int e = 0; e < perGroup; ++e) {
            QStringList row;
            for (const QString& field : data.fields) {
                row << QStringLiteral("%1-%2-%3").arg(field).arg(g).arg(e);
            }
            // The group fields hold the same value on every row of the group.
            for (const QString& field : definition.groupFields) {
                row[data.fieldIndex(field)] = QStringLiteral("%1-%2").arg(field).arg(g);
            }
            data.rows.push_back(row);
        }
    }
    return data;
}

// Outside one edit block every inserted table made Qt rescan all the frames of the document, so a
// report of 10,000 groups never finished: the body must reach the document as one change.
TEST(ReportBody, IsBuiltInOneEditOfTheDocument) {
    const TReportDefinition definition = readReportDefinition(
        QDir(reporttest::sourceDir()).filePath(QStringLiteral("reports/Pla901.json")));
    const report::ReportData data = manyGroups(definition, 40, 3);

    QTextDocument document;
    int changes = 0;
    QObject::connect(&document, &QTextDocument::contentsChanged, [&changes] { ++changes; });
    report::fillDocument(document, data, nullptr);
    EXPECT_EQ(changes, 1);

    // Still one table a group, headings first, the rows in order.
    QList<QTextTable*> tables;
    for (QTextFrame* frame : document.rootFrame()->childFrames()) {
        if (auto* table = qobject_cast<QTextTable*>(frame)) {
            tables << table;
        }
    }
    ASSERT_EQ(tables.size(), 40);
    QTextTable* last = tables.last();
    ASSERT_EQ(last->rows(), 4);
    EXPECT_EQ(last->cellAt(0, 0).firstCursorPosition().block().text(),
              definition.columns.front().label);
    EXPECT_EQ(last->cellAt(3, 2).firstCursorPosition().block().text(),
              QStringLiteral("%1-39-2").arg(definition.columns[2].field));
    EXPECT_TRUE(document.toPlainText().contains(QStringLiteral("CDPRATO-39")));
}

}  // namespace
