/*
 * Spools rows to a temporary file as UTF-16 strings, each preceded by its length, with one buffer
 * serving first the writing and then the reading. The order is every write(), one rewind(), then
 * read() until it returns false. Nothing marks where a row ends: the column count alone does, so
 * each array passed in must hold that many strings.
 */
#include "host/report/rowspool.h"

#include "host/data/errors.h"

#include <QDir>

#include <cstring>

namespace report {

namespace {

constexpr qsizetype kBlock = 1 << 16;

HostError spoolError(const QFile& file) {
    return HostError(QStringLiteral("O arquivo temporário do relatório não pôde ser gravado: %1")
                         .arg(file.errorString()));
}

}  // namespace

RowSpool::RowSpool(qsizetype columns)
    : m_columns(columns), m_file(QDir::temp().filePath(QStringLiteral("pla90100-rows-XXXXXX"))) {
    if (!m_file.open()) {
        throw spoolError(m_file);
    }
    // The room above a block lets the row that crosses the limit usually fit without the buffer
    // growing.
    m_buffer.reserve(kBlock + 4096);
}

// The length counts UTF-16 units, not bytes: "AB" takes 4 bytes of length and 4 of text, and an
// empty value just the 4.
void RowSpool::write(const QString* values) {
    for (qsizetype c = 0; c < m_columns; ++c) {
        const auto length = static_cast<quint32>(values[c].size());
        m_buffer.append(reinterpret_cast<const char*>(&length), sizeof length);
        m_buffer.append(reinterpret_cast<const char*>(values[c].utf16()),
                        static_cast<qsizetype>(length) * 2);
    }
    if (m_buffer.size() >= kBlock) {
        flush();
    }
}

void RowSpool::flush() {
    if (!m_buffer.isEmpty() && m_file.write(m_buffer) != m_buffer.size()) {
        throw spoolError(m_file);
    }
    m_buffer.resize(0);  // the room stays for the next block
}

void RowSpool::rewind() {
    flush();
    // QFile buffers too, so a full disk may show only at this flush.
    if (!m_file.flush() || !m_file.seek(0)) {
        throw spoolError(m_file);
    }
    m_at = 0;
}

// Makes `bytes` bytes from m_at readable; false at the end of the file.
bool RowSpool::fill(qsizetype bytes) {
    if (m_buffer.size() - m_at >= bytes) {
        return true;
    }
    // Drops what was already read. This moves the buffer's contents, so pointers into it must be
    // taken after fill(), as read() does.
    m_buffer.remove(0, m_at);
    m_at = 0;
    while (m_buffer.size() < bytes) {
        // Asks for a whole block, or more when one value is longer, and loops because a read may
        // return less than asked.
        const QByteArray more = m_file.read(std::max(kBlock, bytes - m_buffer.size()));
        if (more.isEmpty()) {
            return false;
        }
        m_buffer.append(more);
    }
    return true;
}

bool RowSpool::read(QString* values) {
    for (qsizetype c = 0; c < m_columns; ++c) {
        quint32 length = 0;
        if (!fill(sizeof length)) {
            return false;
        }
        std::memcpy(&length, m_buffer.constData() + m_at, sizeof length);
        m_at += sizeof length;
        const qsizetype bytes = static_cast<qsizetype>(length) * 2;
        if (!fill(bytes)) {
            return false;
        }
        // This constructor copies the characters, so the value outlives later changes to the
        // buffer.
        values[c] = QString(reinterpret_cast<const QChar*>(m_buffer.constData() + m_at),
                            static_cast<qsizetype>(length));
        m_at += bytes;
    }
    return true;
}

}  // namespace report
