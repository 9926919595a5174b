#pragma once

#include "host/data/dataset.h"

#include <QString>

// A dataset of `total` rows fetched on demand, as a query delivers them: row i holds the code
// i (7 digits) and the name "Prato i". Records the highest row fetched.
class GeneratedDataSet final : public TDataSet {
public:
    explicit GeneratedDataSet(int total, int initiallyFetched = 100) : m_total(total) {
        addField({QStringLiteral("IDMARCADO"), 1});
        addField({QStringLiteral("CDPRATO"), 7, false, true, QStringLiteral("Código"), 8});
        addField({QStringLiteral("NMPRATO"), 40, false, true, QStringLiteral("Nome"), 30});
        addField({QStringLiteral("CDINTERNO"), 7, false, false});
        m_fetched = qMin(initiallyFetched, total);
        setRecNo(m_fetched > 0 ? 0 : -1);
    }

    static QString code(int row) { return QStringLiteral("%1").arg(row, 7, 10, QLatin1Char('0')); }

    int fetchedRowCount() const override { return m_fetched; }
    bool canFetchMore() const override { return m_fetched < m_total; }
    void fetchMore(int count) override {
        const int first = m_fetched;
        m_fetched = qMin(m_total, m_fetched + qMax(count, 1));
        notifyRowsFetched(first, m_fetched - 1);
    }

protected:
    QString cellValue(int row, int column) const override {
        switch (column) {
            case 0:
                return QStringLiteral("N");
            case 1:
                return code(row);
            case 2:
                return QStringLiteral("Prato %1").arg(row);
            default:
                return QStringLiteral("X%1").arg(row);
        }
    }

private:
    int m_total;
    int m_fetched = 0;
};
