#pragma once

#include "host/data/errors.h"

#include <QByteArray>
#include <QIODevice>
#include <QStringEncoder>
#include <QStringView>

#include <cstring>

namespace report {

// Collects UTF-8 bytes and writes them to the device in blocks: one device write a row would cost
// more than the row. Text goes in as UTF-16 and is converted into the block directly, ASCII a
// byte at a time and the rest by the codec, with no text built in between.
class ByteWriter {
public:
    explicit ByteWriter(QIODevice& out) : m_out(out), m_block(kBlock + kSlack, Qt::Uninitialized) {}

    void add(QStringView text) {
        char* out = room(text.size() * 3);
        const char16_t* in = text.utf16();
        const char16_t* const end = in + text.size();
        for (; in != end && *in < 0x80; ++in) {
            *out++ = static_cast<char>(*in);
        }
        if (in != end) {
            out = m_encoder.appendToBuffer(out, QStringView(in, end));
        }
        m_used = out - m_block.data();
    }
    void add(QLatin1StringView ascii) {
        char* out = room(ascii.size());
        std::memcpy(out, ascii.data(), static_cast<size_t>(ascii.size()));
        m_used += ascii.size();
    }
    void flushIfFull() {
        if (m_used >= kBlock) {
            flush();
        }
    }
    void flush() {
        if (m_used > 0 && m_out.write(m_block.constData(), m_used) != m_used) {
            throw HostError(m_out.errorString());
        }
        m_used = 0;
    }

private:
    char* room(qsizetype bytes) {
        if (m_used + bytes > m_block.size()) {
            flush();
            if (bytes > m_block.size()) {
                m_block.resize(bytes);
            }
        }
        return m_block.data() + m_used;
    }

    static constexpr qsizetype kBlock = 1 << 16;
    static constexpr qsizetype kSlack = 1 << 12;
    QIODevice& m_out;
    QByteArray m_block;
    qsizetype m_used = 0;
    QStringEncoder m_encoder{QStringEncoder::Utf8};
};

}  // namespace report
