#include "protocol/answerreader.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace protocol::detail {

namespace {

class Reader {
public:
    explicit Reader(QByteArrayView text) : m_p(text.begin()), m_end(text.end()) {}

    bool atEnd() {
        space();
        return m_p == m_end;
    }
    bool take(char c) {
        space();
        if (m_p != m_end && *m_p == c) {
            ++m_p;
            return true;
        }
        return false;
    }
    char peek() {
        space();
        return m_p != m_end ? *m_p : '\0';
    }
    const char* position() const { return m_p; }
    void rewind(const char* to) { m_p = to; }

    bool string(QString& out) {
        if (!take('"')) {
            return false;
        }
        out.clear();
        const char* run = m_p;
        while (m_p != m_end) {
            const char c = *m_p;
            if (c == '"') {
                appendRun(out, run);
                ++m_p;
                return true;
            }
            if (static_cast<unsigned char>(c) < 0x20) {
                return false;
            }
            if (c == '\\') {
                appendRun(out, run);
                if (!escape(out)) {
                    return false;
                }
                run = m_p;
                continue;
            }
            ++m_p;
        }
        return false;
    }

    // Any value, read by Qt's parser once its extent is known.
    bool value(QJsonValue& out) {
        space();
        const char* start = m_p;
        if (!skip(0)) {
            return false;
        }
        QByteArray wrapped;
        wrapped.reserve(m_p - start + 2);
        wrapped.append('[').append(start, m_p - start).append(']');
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(wrapped, &error);
        if (error.error != QJsonParseError::NoError) {
            return false;
        }
        out = doc.array().at(0);
        return true;
    }

private:
    void space() {
        while (m_p != m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\r' || *m_p == '\n')) {
            ++m_p;
        }
    }
    void appendRun(QString& out, const char* run) const {
        if (m_p > run) {
            out.append(QString::fromUtf8(run, m_p - run));
        }
    }
    bool hex4(char16_t& unit) {
        if (m_end - m_p < 4) {
            return false;
        }
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *m_p++;
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0) {
                return false;
            }
            unit = char16_t(unit * 16 + digit);
        }
        return true;
    }
    bool escape(QString& out) {
        ++m_p;  // the backslash
        if (m_p == m_end) {
            return false;
        }
        const char c = *m_p++;
        switch (c) {
            case '"':
            case '\\':
            case '/':
                out.append(QLatin1Char(c));
                return true;
            case 'b':
                out.append(QLatin1Char('\b'));
                return true;
            case 'f':
                out.append(QLatin1Char('\f'));
                return true;
            case 'n':
                out.append(QLatin1Char('\n'));
                return true;
            case 'r':
                out.append(QLatin1Char('\r'));
                return true;
            case 't':
                out.append(QLatin1Char('\t'));
                return true;
            case 'u': {
                char16_t unit = 0;
                if (!hex4(unit)) {
                    return false;
                }
                out.append(QChar(unit));
                return true;
            }
            default:
                return false;
        }
    }
    // Moves past one value without reading it; `depth` bounds nesting.
    bool skip(int depth) {
        if (depth > 64) {
            return false;
        }
        space();
        if (m_p == m_end) {
            return false;
        }
        const char c = *m_p;
        if (c == '"') {
            ++m_p;
            while (m_p < m_end && *m_p != '"') {
                m_p += *m_p == '\\' ? 2 : 1;
            }
            if (m_p >= m_end) {
                return false;
            }
            ++m_p;
            return true;
        }
        if (c == '{' || c == '[') {
            const char close = c == '{' ? '}' : ']';
            ++m_p;
            if (take(close)) {
                return true;
            }
            do {
                if (c == '{' && (!skip(depth + 1) || !take(':'))) {
                    return false;
                }
                if (!skip(depth + 1)) {
                    return false;
                }
            } while (take(','));
            return take(close);
        }
        const char* start = m_p;
        while (m_p != m_end && *m_p != ',' && *m_p != '}' && *m_p != ']' && *m_p != ' ' &&
               *m_p != '\t' && *m_p != '\r' && *m_p != '\n') {
            ++m_p;
        }
        return m_p > start;
    }

    const char* m_p;
    const char* m_end;
};

// {"fields":[...],"rows":[[text,...],...]}, fields first, as the server writes it.
// Reads an array of texts into `out`, at most `limit` of them (no limit when negative).
bool readTextArray(Reader& in, QStringList& out, qsizetype limit = -1) {
    if (!in.take('[')) {
        return false;
    }
    if (in.take(']')) {
        return true;
    }
    do {
        QString text;
        // The limit is tested before the text is read: with a limit of 2, a third text fails at
        // once. Anything but a string, null included, fails too.
        if ((limit >= 0 && out.size() == limit) || !in.string(text)) {
            return false;
        }
        out.append(std::move(text));
    } while (in.take(','));
    return in.take(']');
}

// Accepts exactly this member order and nothing after the rows. A false is no final verdict:
// readResult() then reads the same bytes as an ordinary value.
bool readPacket(Reader& in, DataPacket& packet) {
    QString key;
    if (!in.take('{') || !in.string(key) || key != QLatin1String("fields") || !in.take(':')) {
        return false;
    }
    QJsonValue fields;
    if (!in.value(fields) || !fields.isArray()) {
        return false;
    }
    for (const auto& f : fields.toArray()) {
        const QJsonValue name = f[QLatin1String("name")];
        if (!name.isString() || name.toString().isEmpty()) {
            return false;
        }
        // A size that is absent or not a whole number becomes 0.
        packet.fields.append({name.toString(), f[QLatin1String("size")].toInt()});
    }
    if (!in.take(',') || !in.string(key) || key != QLatin1String("rows") || !in.take(':') ||
        !in.take('[')) {
        return false;
    }
    const qsizetype width = packet.fields.size();
    if (!in.take(']')) {
        do {
            QStringList row;
            row.reserve(width);
            // The limit stops a row that is too long and the size test catches one that is too
            // short, so each row kept has one text per field.
            if (!readTextArray(in, row, width) || row.size() != width) {
                return false;
            }
            packet.rows.append(std::move(row));
        } while (in.take(','));
        if (!in.take(']')) {
            return false;
        }
    }
    return in.take('}');
}

bool readResult(Reader& in, Answer& answer) {
    if (!in.take('{')) {
        return false;
    }
    QString key;
    bool sawValue = false;
    do {
        if (!in.string(key) || !in.take(':')) {
            return false;
        }
        if (key == QLatin1String("value")) {
            sawValue = true;
            // Remembered because a failed packet leaves the reader somewhere inside the value.
            const char* start = in.position();
            if (in.peek() == '{') {
                // Filled apart from the answer, so a packet that fails halfway leaves nothing
                // behind in it.
                DataPacket packet;
                if (readPacket(in, packet)) {
                    answer.packet = std::move(packet);
                    // In a do-while loop this goes on to the take(',') test at the bottom, not
                    // straight to the next key.
                    continue;
                }
                in.rewind(start);
            }
            if (!in.value(answer.value)) {
                return false;
            }
        } else if (key == QLatin1String("params")) {
            if (!readTextArray(in, answer.params)) {
                return false;
            }
        } else {
            // Unknown members are passed over but must still be valid JSON.
            QJsonValue ignored;
            if (!in.value(ignored)) {
                return false;
            }
        }
    } while (in.take(','));
    return sawValue && in.take('}');
}

}  // namespace

std::optional<Answer> readAnswer(QByteArrayView line) {
    Reader in(line);
    Answer answer;
    bool sawId = false;
    bool sawResult = false;
    QString key;
    if (!in.take('{')) {
        return std::nullopt;
    }
    do {
        if (!in.string(key) || !in.take(':')) {
            return std::nullopt;
        }
        if (key == QLatin1String("result")) {
            if (sawResult || !readResult(in, answer)) {
                return std::nullopt;
            }
            sawResult = true;
        } else if (key == QLatin1String("id")) {
            QJsonValue id;
            // The id must be a whole number of 0 or more. 7 passes; 7.5 does not, because
            // toInteger() gives 0 for it and the comparison fails.
            if (!in.value(id) || !id.isDouble() || id.toDouble() != double(id.toInteger()) ||
                id.toInteger() < 0) {
                return std::nullopt;
            }
            answer.id = id.toInteger();
            sawId = true;
        } else if (key == QLatin1String("jsonrpc")) {
            QString version;
            if (!in.string(version) || version != QLatin1String("2.0")) {
                return std::nullopt;
            }
        } else {
            return std::nullopt;  // an error, or a member to look at the general way
        }
    } while (in.take(','));
    // Only white space may follow the closing brace. The id and the result are required, in either
    // order; "jsonrpc" is checked when present but may be absent.
    if (!in.take('}') || !in.atEnd() || !sawId || !sawResult) {
        return std::nullopt;
    }
    return answer;
}

}  // namespace protocol::detail
