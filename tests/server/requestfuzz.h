#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <random>

namespace servertest {

// Feeds one request line (without its "\n") to the server's two request readers and to its
// dispatcher. The hand reader must find in every line it takes the request the general reader
// finds; the dispatcher must answer with nothing or one line of JSON-RPC answers. Returns what
// went wrong; empty when nothing did.
QString checkRequestLine(QByteArrayView line);

// The request lines kept in tests/server/fuzz-corpus: earlier findings and the seeds of the
// generator, one file a line.
QList<QByteArray> corpusLines();

// Request lines made from seeds by small changes (bytes changed, JSON pieces put in, parts
// dropped, repeated or swapped between seeds), the same for the same seed number. No line holds
// a "\n".
class RequestLineMutator {
public:
    RequestLineMutator(QList<QByteArray> seeds, std::uint32_t seed);
    QByteArray next();

private:
    QByteArray piece();
    qsizetype below(qsizetype n);

    QList<QByteArray> m_seeds;
    std::mt19937 m_random;
};

}  // namespace servertest
