/*
 * Splits each entry at its first bar, scanning in list order, so of two equal keys the first wins.
 */
#include "host/data/messages.h"

TMessages::TMessages(QObject* parent) : QObject(parent) {}

void TMessages::setItems(const QStringList& lines) {
    m_lines = lines;
}

QStringList TMessages::keys() const {
    QStringList result;
    for (const QString& line : m_lines) {
        result.append(line.section(QLatin1Char('|'), 0, 0));
    }
    return result;
}

QString TMessages::Msg(const QString& key) const {
    // The bar in the prefix stops key A1 from matching entry A10|text.
    const QString prefix = key + QLatin1Char('|');
    for (const QString& line : m_lines) {
        if (line.startsWith(prefix)) {
            return line.mid(prefix.size());
        }
    }
    return key;
}
