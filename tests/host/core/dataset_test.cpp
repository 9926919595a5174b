/*
 * Checks dataset navigation, exact lookup and fetching on demand. The first test fills an
 * in-memory set with two rows and walks it by cursor. The second uses a subclass that hands out
 * generated rows only when fetchMore is called, so the number of rows it has given shows how far
 * each base-class call had to read.
 */
#include "host/data/dataset.h"
#include "host/data/errors.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// A dataset that hands its rows out in slices, as a query does.
class SlicedDataSet final : public TDataSet {
public:
    // The single CODE field is added here because rows hold no stored cells: cellValue makes each
    // one from its row number.
    explicit SlicedDataSet(int rows) : m_total(rows) { addField({QStringLiteral("CODE"), 10}); }
    int fetchedRowCount() const override { return m_fetched; }
    bool canFetchMore() const override { return m_fetched < m_total; }
    void fetchMore(int count) override {
        const int first = m_fetched;
        m_fetched = qMin(m_total, m_fetched + count);
        // The count is updated before the notification, so a listener already sees the new total.
        // Both row numbers are inclusive: a first fetch of 100 rows reports 0 to 99.
        notifyRowsFetched(first, m_fetched - 1);
    }
    // Gives the number of rows handed out so far, not the number of fetchMore calls.
    int fetchCalls() const { return m_fetched; }

protected:
    QString cellValue(int row, int) const override { return QString::number(row); }

private:
    int m_total;
    int m_fetched = 0;
};

}  // namespace

TEST(DataSet, NavigatesAndLocatesExactly) {
    TMemDataSet ds;
    ds.setObjectName(QStringLiteral("cdsTest"));
    ds.addField({QStringLiteral("CODE"), 4});
    ds.addField({QStringLiteral("NAME"), 40, false, true, QStringLiteral("Nome")});
    EXPECT_TRUE(ds.IsEmpty());
    // Reading a field of an empty dataset gives empty text instead of failing, whereas an unknown
    // field name throws, as the last check shows.
    EXPECT_EQ(ds.FieldByName(QStringLiteral("CODE"))->AsString(), QString());
    ds.setRows({{QStringLiteral("A1"), QStringLiteral("Um")},
                {QStringLiteral("a1"), QStringLiteral("Dois")}});
    EXPECT_EQ(ds.recNo(), 0);
    QStringList names;
    for (ds.First(); !ds.Eof(); ds.Next()) {
        names.append(ds.FieldByName(QStringLiteral("NAME"))->AsString());
    }
    EXPECT_EQ(names, (QStringList{QStringLiteral("Um"), QStringLiteral("Dois")}));
    // The two codes differ only in case, so finding "Dois" proves that case counts. The search for
    // "A" then proves that a prefix of "A1" is no match.
    EXPECT_TRUE(ds.Locate(QStringLiteral("CODE"), QStringLiteral("a1")));
    EXPECT_EQ(ds.FieldByName(QStringLiteral("NAME"))->AsString(), QStringLiteral("Dois"));
    EXPECT_FALSE(ds.Locate(QStringLiteral("CODE"), QStringLiteral("A")));
    EXPECT_EQ(ds.FieldByName(QStringLiteral("NAME"))->displayLabel(), QStringLiteral("Nome"));
    EXPECT_EQ(ds.FieldByName(QStringLiteral("CODE"))->objectName(), QStringLiteral("cdsTestCODE"));
    EXPECT_THROW(ds.FieldByName(QStringLiteral("MISSING")), HostError);
}

TEST(DataSet, FetchesOnlyWhatIsAskedFor) {
    SlicedDataSet ds(1000000);
    EXPECT_FALSE(ds.IsEmpty());
    // One row is enough to decide that the set is not empty.
    EXPECT_EQ(ds.fetchCalls(), 1);
    EXPECT_TRUE(ds.Locate(QStringLiteral("CODE"), QStringLiteral("5000")));
    EXPECT_LT(ds.fetchedRowCount(), 20000);
    // The total is only known once the rest has been fetched, so this call reads all million rows.
    EXPECT_EQ(ds.RecordCount(), 1000000);
}
