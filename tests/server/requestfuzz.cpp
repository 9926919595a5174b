/*
 * Puts a request line through both readers and then the dispatcher, and gives back a sentence
 * about the first thing wrong, or an empty string. Lines come from the corpus files or from the
 * mutator, which starts each one from a randomly picked seed. The readers are compared only on
 * lines the hand reader takes, while the dispatcher sees every line that passes that comparison.
 * Nothing here asserts, so the caller has to look at the returned string. The mutator draws all
 * its choices from one engine, so adding or reordering a draw changes every line after it.
 */
#include "requestfuzz.h"

#include "dispatch.h"
#include "module.h"
#include "protocol/jsonrpc.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace servertest {

namespace {

QString differs(const char* what, const QString& quick, const QString& general) {
    return QStringLiteral("the readers differ on %1: '%2' by hand, '%3' in general")
        .arg(QLatin1String(what), quick, general);
}

// The type number after the JSON text keeps an absent value (Undefined, 128) apart from null (0),
// even if both encode to the same text.
QString text(const QJsonValue& value) {
    return QString::fromUtf8(protocol::encodeJson(value)) + QLatin1Char('/') +
           QString::number(value.type());
}

QString compareReaders(QByteArrayView line) {
    const auto quick = protocol::decodeSimpleRequest(line);
    // Declining a line is no finding, as the general reader is there for the rest; only what the
    // hand reader accepts has to match.
    if (!quick) {
        return {};
    }
    QJsonParseError error{};
    // fromRawData does not copy, so the bytes behind `line` must stay alive during the parse.
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray::fromRawData(line.data(), line.size()), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        return QStringLiteral("read by hand, not JSON to the general reader");
    }
    const auto general = protocol::decodeRequest(doc.object());
    const auto* request = std::get_if<protocol::IncomingRequest>(&general);
    if (request == nullptr) {
        return QStringLiteral("read by hand, refused by the general reader: %1")
            .arg(std::get<protocol::RequestFault>(general).message);
    }
    if (text(quick->id) != text(request->id)) {
        return differs("the id", text(quick->id), text(request->id));
    }
    if (quick->notification != request->notification) {
        return differs("being a notification", QString::number(quick->notification),
                       QString::number(request->notification));
    }
    if (quick->method != request->method) {
        return differs("the method", quick->method, request->method);
    }
    // The general reader can return a request that still carries a fault in its arguments. The two
    // lists might be equal even then, so the fault is tested separately and added to the message.
    if (quick->params != request->params || !request->paramsFault.isEmpty()) {
        return differs("the arguments", quick->params.join(QLatin1Char('|')),
                       request->params.join(QLatin1Char('|')) + request->paramsFault);
    }
    if (text(quick->secret) != text(request->secret)) {
        return differs("the secret", text(quick->secret), text(request->secret));
    }
    return {};
}

QString checkAnswer(const QJsonValue& answer) {
    const QJsonObject object = answer.toObject();
    if (!answer.isObject() || object.value(QStringLiteral("jsonrpc")) != QStringLiteral("2.0") ||
        !object.contains(QStringLiteral("id"))) {
        return QStringLiteral("an answer that is not a JSON-RPC 2.0 answer");
    }
    // The two tests being equal covers both bad cases at once: true == true for an answer with
    // both, false == false for one with neither.
    if (object.contains(QStringLiteral("result")) == object.contains(QStringLiteral("error"))) {
        return QStringLiteral("an answer with both or neither of result and error");
    }
    // Without an error, indexing the undefined value gives undefined again, so this can be read
    // before the error is known to exist.
    const QJsonValue code = object.value(QStringLiteral("error"))[QStringLiteral("code")];
    if (object.contains(QStringLiteral("error")) && !code.isDouble()) {
        return QStringLiteral("an error without a code");
    }
    return {};
}

QString checkDispatch(QByteArrayView line) {
    // Every method answers with its arguments back: what is checked is the JSON-RPC layer.
    static const server::Dispatcher dispatcher(
        [](const QString& method, const QStringList& params) {
            // The result is dropped; the call only puts each mutated method name through methodOf
            // as well.
            server::methodOf(method);
            return server::CallResult(QJsonValue(QJsonValue::Null), params);
        },
        QByteArray());
    const server::Dispatcher::Outcome outcome =
        dispatcher.handle(QByteArray::fromRawData(line.data(), line.size()));
    // No reply is an accepted outcome, since JSON-RPC leaves notifications unanswered.
    if (outcome.reply.isEmpty()) {
        return {};
    }
    // Both tests are needed to place the only newline at the end: "{}\n{}\n" ends correctly but
    // counts two.
    if (!outcome.reply.endsWith('\n') || outcome.reply.count('\n') != 1) {
        return QStringLiteral("an answer that is not one line");
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(outcome.reply, &error);
    if (error.error != QJsonParseError::NoError) {
        return QStringLiteral("an answer that is not JSON: %1").arg(error.errorString());
    }
    if (doc.isArray()) {
        for (const auto& answer : doc.array()) {
            if (QString why = checkAnswer(answer); !why.isEmpty()) {
                return why;
            }
        }
        // A batch with nothing to answer must yield no reply at all, so "[]" is a finding although
        // the loop had nothing to object to.
        return doc.array().isEmpty() ? QStringLiteral("an empty array of answers") : QString();
    }
    return checkAnswer(doc.object());
}

}  // namespace

QString checkRequestLine(QByteArrayView line) {
    if (QString why = compareReaders(line); !why.isEmpty()) {
        return why;
    }
    return checkDispatch(line);
}

QList<QByteArray> corpusLines() {
    QList<QByteArray> lines;
    const QDir dir(QStringLiteral(PLA90100_TEST_SOURCE_DIR "/tests/server/fuzz-corpus"));
    // Sorting by name fixes the order of the seeds, which the mutator picks by index. Adding or
    // renaming a corpus file therefore changes the lines a given seed number produces.
    const QStringList names = dir.entryList(QDir::Files, QDir::Name);
    for (const QString& name : names) {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::ReadOnly)) {
            QByteArray line = file.readAll();
            // Drops just the newline that ends the file; any newline further in stays part of the
            // line.
            if (line.endsWith('\n')) {
                line.chop(1);
            }
            lines.append(line);
        }
    }
    return lines;
}

RequestLineMutator::RequestLineMutator(QList<QByteArray> seeds, std::uint32_t seed)
    : m_seeds(std::move(seeds)), m_random(seed) {}

// Gives a number from 0 to n - 1, so below(4) is 0 to 3. For n of 0 or less it gives 0 without
// drawing, because the distribution needs a lower bound no greater than its upper one.
qsizetype RequestLineMutator::below(qsizetype n) {
    return n <= 0 ? 0 : std::uniform_int_distribution<qsizetype>(0, n - 1)(m_random);
}

// A piece of JSON, or of what breaks it.
QByteArray RequestLineMutator::piece() {
    static const char* const pieces[] = {
        "{",
        "}",
        "[",
        "]",
        ",",
        ":",
        "\"",
        "\\",
        " ",
        "\t",
        "\r",
        "null",
        "true",
        "-",
        ".5",
        "e999",
        "1e-999",
        "-0",
        "\\u0000",
        "\\ud800",
        "\\udc00x",
        "\\\"",
        "\xc3\xa7",
        "\xff\xfe",
        R"("id":)",
        R"("params":)",
        R"("method":)",
        R"("jsonrpc":"2.0")",
        R"("secret":"s")",
        R"({"a":"b"})",
        R"(["T"])",
        "[1]",
        "[]",
        "{}",
        "\"\"",
        "\"Pla90100.rdmRelListPraEquiSubsAut.GetGrupFili\"",
        "\"Pla90100.rdmRelListPraEquiSubsAut.getFilial\"",
        "\"foo.get\"",
    };
    constexpr qsizetype kPieces = sizeof pieces / sizeof *pieces;
    // The two choices past the table make digit runs: with 38 pieces, 38 gives 1 to 40 digits and
    // 39 gives 1 to 400.
    const qsizetype choice = below(kPieces + 2);
    if (choice < kPieces) {
        return pieces[choice];
    }
    // A run of digits, often longer than any integer holds.
    QByteArray digits;
    const qsizetype length = 1 + below(choice == kPieces ? 40 : 400);
    for (qsizetype i = 0; i < length; ++i) {
        digits.append(char('0' + below(10)));
    }
    return digits;
}

QByteArray RequestLineMutator::next() {
    // The copy shares its data with the seed until the first write detaches it, so the seeds stay
    // as they were and changes do not pile up between calls.
    QByteArray line = m_seeds.isEmpty() ? QByteArray() : m_seeds[below(m_seeds.size())];
    const qsizetype changes = 1 + below(4);
    for (qsizetype i = 0; i < changes; ++i) {
        // The position may equal the size, which lets an insertion append. The cases that
        // overwrite a byte must therefore check it first.
        const qsizetype at = below(line.size() + 1);
        switch (below(6)) {
            case 0:
                if (at < line.size()) {
                    line[at] = char(below(256));
                }
                break;
            case 1:
                line.insert(at, piece());
                break;
            case 2:
                line.remove(at, 1 + below(8));
                break;
            case 3:
                line.insert(at, line.mid(below(line.size() + 1), 1 + below(16)));
                break;
            case 4:
                if (!m_seeds.isEmpty()) {
                    const QByteArray& other = m_seeds[below(m_seeds.size())];
                    // Joins the head of this line to the tail of a seed: "abcd" cut at 2 with
                    // "wxyz" from 3 gives "abz".
                    line =
                        line.left(at) + other.mid(static_cast<qsizetype>(below(other.size() + 1)));
                }
                break;
            default:
                if (at < line.size()) {
                    line[at] = piece().front();
                }
                break;
        }
    }
    // Has to follow all the changes, since a random byte or a seed can bring in a newline, which
    // would end the request early.
    line.replace('\n', ' ');
    return line.left(8192);
}

}  // namespace servertest
