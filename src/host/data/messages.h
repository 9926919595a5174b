#pragma once

#include "pla90100data_export.h"

#include <QObject>
#include <QStringList>

// A screen's message catalogue: ordered entries stored as "key|text".
class PLA90100DATA_EXPORT TMessages : public QObject {
    Q_OBJECT
public:
    explicit TMessages(QObject* parent = nullptr);

    // Replaces the whole list of entries.
    void setItems(const QStringList& lines);
    const QStringList& items() const { return m_lines; }
    QStringList keys() const;

    // Text of the entry with that key (exact, case-sensitive); the key itself when missing, so a
    // missing entry shows up instead of an empty message.
    QString Msg(const QString& key) const;

private:
    QStringList m_lines;
};
