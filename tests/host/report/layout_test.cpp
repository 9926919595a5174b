#include "host/report/reportlayout.h"
#include "support/report_fixture.h"

#include <QDir>
#include <QFile>
#include <QPdfWriter>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <set>

namespace {

using reporttest::equivalenceReport;
using reporttest::wrappingFixture;

QStringList pdfPages(const QString& path) {
    QProcess process;
    process.start(QStringLiteral("pdftotext"), {path, QStringLiteral("-")});
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        return {QStringLiteral("<pdftotext failed>")};
    }
    // Ligatures ("ﬁ") become their letters.
    QStringList pages = QString::fromUtf8(process.readAllStandardOutput())
                            .normalized(QString::NormalizationForm_KC)
                            .split(QLatin1Char('\f'));
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty()) {
        pages.removeLast();
    }
    return pages;
}

// A row never splits, a group's caption has its headings and first row below it on the same
// page, a page that continues a group names it with "(cont.)" and the headings, nothing passes
// the foot; the PDF painted from the model holds, page by page, what the model says.
TEST(ReportPages, RowsNeverSplitAndContinuationPagesNameTheirMainDish) {
    const TReportDefinition definition = equivalenceReport();
    const report::ReportData data = wrappingFixture(definition, 90);
    const report::PageModel pages(data, nullptr);
    ASSERT_GT(pages.pageCount(), 10);

    std::map<int, int> pageOfRow;
    int continuations = 0;
    int wrapped = 0;
    for (int p = 0; p < pages.pageCount(); ++p) {
        SCOPED_TRACE(p + 1);
        const std::vector<report::PageItem> items = pages.items(p);
        std::vector<const report::PageItem*> body;
        for (const report::PageItem& item : items) {
            if (item.kind != report::PageItem::Footer) {
                EXPECT_LE(item.bottom, pages.bodyBottom());
            }
            if (item.kind == report::PageItem::Caption || item.kind == report::PageItem::Row ||
                item.kind == report::PageItem::Headings) {
                body.push_back(&item);
            }
            if (item.kind == report::PageItem::Row) {
                EXPECT_TRUE(pageOfRow.emplace(item.row, p).second) << "row " << item.row;
                wrapped += item.lines.join(QString()).contains(QLatin1Char('\n')) ? 1 : 0;
            }
        }
        EXPECT_EQ(items.back().kind, report::PageItem::Footer);
        EXPECT_EQ(items.back().lines.value(0),
                  QStringLiteral("Página %1 de %2").arg(p + 1).arg(pages.pageCount()));
        if (body.empty()) {  // the counts alone on the last page
            EXPECT_EQ(p, pages.pageCount() - 1);
            continue;
        }
        ASSERT_GE(body.size(), 3U);
        // Every page's body opens with a caption and the headings.
        ASSERT_EQ(body[0]->kind, report::PageItem::Caption);
        EXPECT_EQ(body[1]->kind, report::PageItem::Headings);
        const bool continued = !data.startsGroup(static_cast<size_t>(body[2]->row));
        if (continued) {
            ++continuations;
            const QString caption = body[0]->lines.join(QLatin1Char(' '));
            const QString code = data.rows[static_cast<size_t>(body[2]->row)][0];
            EXPECT_TRUE(caption.startsWith(QStringLiteral("Prato principal: %1 - ").arg(code)))
                << caption.toStdString();
            EXPECT_TRUE(caption.endsWith(QStringLiteral(" (cont.)"))) << caption.toStdString();
        }
        // A group's caption is followed on its page by the headings and its first row.
        for (size_t i = 0; i < body.size(); ++i) {
            if (body[i]->kind == report::PageItem::Caption) {
                ASSERT_LT(i + 2, body.size());
                EXPECT_EQ(body[i + 1]->kind, report::PageItem::Headings);
                EXPECT_EQ(body[i + 2]->kind, report::PageItem::Row);
            }
        }
    }
    EXPECT_EQ(pageOfRow.size(), data.rows.size());
    EXPECT_GT(continuations, 3);
    EXPECT_GT(wrapped, 10);

    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("pages.pdf"));
    {
        QPdfWriter writer(path);
        writer.setResolution(300);
        report::paintPages(pages, writer, nullptr);
    }
    if (!qEnvironmentVariableIsEmpty("PLA90100_KEEP_PDF")) {
        QFile::copy(path, qEnvironmentVariable("PLA90100_KEEP_PDF"));
    }
    const QStringList pdf = pdfPages(path);
    ASSERT_EQ(pdf.size(), pages.pageCount());
    for (int p = 0; p < pages.pageCount(); ++p) {
        SCOPED_TRACE(p + 1);
        for (const report::PageItem& item : pages.items(p)) {
            for (const QString& cell : item.lines) {
                for (const QString& line : cell.split(QLatin1Char('\n'))) {
                    EXPECT_TRUE(pdf[p].simplified().contains(line.simplified()))
                        << line.toStdString();
                }
            }
        }
    }
}

TEST(ReportPages, TheHeaderBlockIsOnTheFirstPageAndTheCountsAtTheEnd) {
    const TReportDefinition definition = equivalenceReport();
    const report::ReportData data = wrappingFixture(definition, 3);
    const report::PageModel pages(data, nullptr);
    ASSERT_EQ(pages.pageCount(), 1);
    std::vector<report::PageItem::Kind> kinds;
    for (const report::PageItem& item : pages.items(0)) {
        if (kinds.empty() || kinds.back() != item.kind) {
            kinds.push_back(item.kind);
        }
    }
    using K = report::PageItem::Kind;
    EXPECT_EQ(kinds.front(), K::Header);
    EXPECT_EQ(kinds[1], K::Choice);
    EXPECT_EQ(kinds[kinds.size() - 2], K::Totals);
    EXPECT_EQ(report::totalsText(data),
              QStringLiteral("Pratos principais: 3 · Equivalências: %1").arg(data.rows.size()));

    report::ReportData empty = wrappingFixture(definition, 0);
    const report::PageModel none(empty, nullptr);
    ASSERT_EQ(none.pageCount(), 1);
    std::set<K> emptyKinds;
    for (const report::PageItem& item : none.items(0)) {
        emptyKinds.insert(item.kind);
    }
    EXPECT_TRUE(emptyKinds.count(K::NoRows));
    EXPECT_FALSE(emptyKinds.count(K::Row));
}

// What a page shows: each item's kind and lines.
QStringList pageTexts(const report::PageModel& pages, int page) {
    QStringList texts;
    for (const report::PageItem& item : pages.items(page)) {
        texts << QString::number(item.kind) + QLatin1Char(':') + item.lines.join(QLatin1Char('|'));
    }
    return texts;
}

// Grown while the rows arrive, a slice at a time, the model finds the pages of the model laid
// out at once: a page that reaches the last row read waits for more. A page found before the
// last one is known has no "Página n de m"; once it is known every page has it.
TEST(ReportPages, GrownAsRowsArriveTheyAreThePagesLaidOutAtOnce) {
    const TReportDefinition definition = equivalenceReport();
    struct Case {
        int groups;
        size_t slice;  // rows that arrive between two looks
    };
    for (const Case c : {Case{90, 1}, Case{90, 37}, Case{90, 100000}, Case{0, 1}}) {
        SCOPED_TRACE(testing::Message() << c.groups << " groups, slices of " << c.slice);
        const report::ReportData full = wrappingFixture(definition, c.groups);
        const report::PageModel whole(full, nullptr);
        report::ReportData arriving = full;
        arriving.rows.clear();
        report::PageModel grown(arriving);
        EXPECT_FALSE(grown.layOutNext(false));  // not a row yet
        EXPECT_EQ(grown.pageCount(), 0);
        size_t next = 0;
        bool sawIncompletePage = false;
        while (!grown.complete()) {
            const bool more = next < full.rows.size();
            if (grown.layOutNext(!more)) {
                if (!grown.complete()) {
                    sawIncompletePage = true;
                    EXPECT_FALSE(pageTexts(grown, 0).join(' ').contains(QStringLiteral("Página")));
                }
                continue;
            }
            ASSERT_TRUE(more) << "waits with every row there";
            const size_t end = std::min(next + c.slice, full.rows.size());
            for (size_t r = next; r < end; ++r) {
                const auto row = full.rows[r];
                QStringList values;
                for (qsizetype column = 0; column < row.size(); ++column) {
                    values.append(row[column]);
                }
                arriving.rows.push_back(values);
            }
            next = end;
        }
        EXPECT_EQ(sawIncompletePage, c.groups > 0);
        ASSERT_EQ(grown.pageCount(), whole.pageCount());
        for (int page = 0; page < whole.pageCount(); ++page) {
            EXPECT_EQ(pageTexts(grown, page), pageTexts(whole, page)) << "page " << page + 1;
        }
        EXPECT_TRUE(pageTexts(grown, 0).join(' ').contains(
            QStringLiteral("Página 1 de %1").arg(whole.pageCount())));
    }
}

// Rows give back every value as added, whatever repeats: the value above, a value of another
// column or row, empty and null text; a value read before thousands more rows came is still
// there; rows tell whether two of them hold the same value in a column.
TEST(ReportRows, GiveBackEveryValueAsAdded) {
    const QStringList table[] = {
        {"0101001", "Sopa", "0001"},    {"0101001", "Sopa", "0002"},  // two values as above
        {"0101002", "0101001", "0001"},  // a value of another column, one of two rows up
        {"", QString(), "Sopa"},         // empty and null text
        {"0101001", "", "0002"},
    };
    report::ReportRows rows;
    for (const QStringList& row : table) {
        rows.push_back(row);
    }
    const QString& early = rows[0][1];
    for (int i = 0; i < 20000; ++i) {
        rows.push_back({QString::number(i), QString::number(i + 1), QStringLiteral("x")});
    }
    EXPECT_EQ(early, QStringLiteral("Sopa"));
    ASSERT_EQ(rows.size(), std::size(table) + 20000);
    for (size_t r = 0; r < std::size(table); ++r) {
        ASSERT_EQ(rows[r].size(), 3);
        for (qsizetype c = 0; c < 3; ++c) {
            EXPECT_EQ(rows[r][c], table[r][c]) << r << ',' << c;
        }
    }
    EXPECT_EQ(rows[rows.size() - 1][1], QStringLiteral("20000"));
    EXPECT_TRUE(rows.same(0, 1, 0));
    EXPECT_FALSE(rows.same(0, 1, 2));
    EXPECT_TRUE(rows.same(0, 2, 2));
    EXPECT_TRUE(rows.same(3, 4, 1));  // empty and null read alike
}

}  // namespace
