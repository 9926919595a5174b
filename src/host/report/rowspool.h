#pragma once

// Rows kept aside in a temporary file and read back in order: a PDF laid out as its rows
// arrive paints them once the page count is known, without holding them meanwhile.

#include <QByteArray>
#include <QString>
#include <QTemporaryFile>

namespace report {

class RowSpool {
public:
    // Throws HostError when the file cannot be made.
    explicit RowSpool(qsizetype columns);
    // Throws HostError on a failed write (a full disk).
    void write(const QString* values);
    // Ends the writing; reading starts at the first row.
    void rewind();
    // The next row's values; false after the last.
    bool read(QString* values);

private:
    void flush();
    bool fill(qsizetype bytes);

    const qsizetype m_columns;
    QTemporaryFile m_file;
    QByteArray m_buffer;
    qsizetype m_at = 0;  // reading: where the next value starts in m_buffer
};

}  // namespace report
