// The request readers and the dispatcher against hostile lines: the corpus of earlier findings,
// then a fixed number of lines made from it (the sanitizer build runs the same, where undefined
// behaviour stops the test).
#include "requestfuzz.h"

#include <gtest/gtest.h>

namespace {

using servertest::checkRequestLine;

std::string shown(const QByteArray& line) {
    return line.toPercentEncoding(R"({}[]":,. _-)").toStdString();
}

TEST(RequestFuzz, TheCorpusOfEarlierFindingsReadsSoundly) {
    const QList<QByteArray> corpus = servertest::corpusLines();
    ASSERT_FALSE(corpus.isEmpty());
    for (const QByteArray& line : corpus) {
        EXPECT_EQ(checkRequestLine(line), QString()) << shown(line);
    }
}

TEST(RequestFuzz, GeneratedLinesReadSoundly) {
    // A bounded count, the same lines in every run unless PLA90100_FUZZ_SEED says otherwise;
    // PLA90100_FUZZ_INPUTS makes a longer run.
    bool given = false;
    const int inputs = qEnvironmentVariableIntValue("PLA90100_FUZZ_INPUTS", &given);
    const auto seed =
        static_cast<std::uint32_t>(qEnvironmentVariableIntValue("PLA90100_FUZZ_SEED"));
    servertest::RequestLineMutator mutator(servertest::corpusLines(), seed);
    int failures = 0;
    for (int i = 0; i < (given ? inputs : 100'000) && failures < 10; ++i) {
        const QByteArray line = mutator.next();
        const QString why = checkRequestLine(line);
        if (!why.isEmpty()) {
            ++failures;
            ADD_FAILURE() << why.toStdString() << ": " << shown(line);
        }
    }
}

}  // namespace
