/*
 * Pairs request lines with the answers they must get, and reduces real answers to the same short
 * form so that a test can compare plain strings. A test sends a line, turns each answer object of
 * the reply into a summary and compares the list with the expected one. Whether the reply is an
 * array and how many lists were stored are kept beside the summaries, because these do not show
 * it. Nothing here holds state; the table is built anew on every call.
 */
#pragma once

// JSON-RPC 2.0's own examples, with the module's methods in place of the example methods: the
// lines, and what each is answered with ("id:ok" or "id:code" per answer, in order).
#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

namespace servertest {

// `batch` describes the reply, not the request: a batch of notifications gets no reply, and so it
// has no answers and false here.
struct JsonRpcExample {
    const char* name;
    QByteArray line;
    QStringList answers;  // summaries, in order; empty: no answer at all
    bool batch;           // answered with an array
    int listsMade;        // a notification still runs
};

// "id:ok" or "id:code" for one answer object.
inline QString exampleSummary(const QJsonValue& answer) {
    // A value that is no object becomes an empty one and ends up as "?:no version", which matches
    // no example.
    const QJsonObject object = answer.toObject();
    const QJsonValue id = object.value(QStringLiteral("id"));
    // The quotes keep the string "1" apart from the number 1, since an id must come back with its
    // type. A number is written as short as it goes, 2.5 or 1. An id that is absent gives "?",
    // unlike one that is null.
    const QString idText = id.isString()   ? QLatin1Char('"') + id.toString() + QLatin1Char('"')
                           : id.isDouble() ? QString::number(id.toDouble())
                           : id.isNull()   ? QStringLiteral("null")
                                           : QStringLiteral("?");
    // Tested before the result, so an otherwise good answer without the version does not count as
    // ok.
    if (object.value(QStringLiteral("jsonrpc")) != QStringLiteral("2.0")) {
        return idText + QStringLiteral(":no version");
    }
    // Presence decides, not the value: a result that is null is still a success.
    if (object.contains(QStringLiteral("result"))) {
        return idText + QStringLiteral(":ok");
    }
    // An answer with neither result nor error ends up with code 0, which no example expects.
    return idText + QLatin1Char(':') +
           QString::number(object.value(QStringLiteral("error"))[QStringLiteral("code")].toInt());
}

inline QList<JsonRpcExample> jsonRpcExamples() {
    // Holds the opening quote of the method name and the module's prefix; each use adds the method
    // and the closing quote.
    const QByteArray m = R"("Pla90100.rdmRelListPraEquiSubsAut.)";
    // Has no id, which makes it a notification, and no closing brace, so that it can end a line of
    // its own or stand inside a batch.
    const QByteArray createList = R"({"jsonrpc":"2.0","method":)" + m +
                                  R"(InsFiliServLista","params":["T","T",)"
                                  R"("DEMO","0000000001"])";
    // The codes are those of JSON-RPC: -32700 for a line that is not JSON, -32600 for an invalid
    // request, -32601 for an unknown method and -32602 for bad parameters. An id that cannot be
    // used is answered as null. The mixed batch has six entries but five answers, since the
    // notification among them gets none and shows only as one list made. Broken JSON inside a
    // batch spoils the whole line, so it gets one plain object.
    return {
        {"positional params",
         R"({"jsonrpc":"2.0","method":)" + m +
             R"(getFilial","params":["0000000001"],)"
             R"("id":1})",
         {"1:ok"},
         false,
         0},
        {"named params",
         R"({"jsonrpc":"2.0","method":)" + m +
             R"(getFilial","params":{"group":)"
             R"("0000000001"},"id":3})",
         {"3:-32602"},
         false,
         0},
        {"notification", createList + "}", {}, false, 1},
        {"notification of a method that fails",
         R"({"jsonrpc":"2.0","method":"foobar"})",
         {},
         false,
         0},
        {"non-existent method",
         R"({"jsonrpc":"2.0","method":"foobar","id":"1"})",
         {R"("1":-32601)"},
         false,
         0},
        {"null id echoed",
         R"({"jsonrpc":"2.0","method":)" + m + R"(GetGrupFili","id":null})",
         {"null:ok"},
         false,
         0},
        {"fractional id echoed",
         R"({"jsonrpc":"2.0","method":)" + m + R"(GetGrupFili","id":2.5})",
         {"2.5:ok"},
         false,
         0},
        {"invalid JSON",
         R"({"jsonrpc":"2.0","method":"foobar, "params":"bar","baz])",
         {"null:-32700"},
         false,
         0},
        {"invalid request object",
         R"({"jsonrpc":"2.0","method":1,"params":"bar"})",
         {"null:-32600"},
         false,
         0},
        {"an id that is an object",
         R"({"jsonrpc":"2.0","method":"x","id":{}})",
         {"null:-32600"},
         false,
         0},
        {"batch, invalid JSON",
         R"([{"jsonrpc":"2.0","method":"sum","params":[1,2,4],"id":"1"},)"
         R"({"jsonrpc":"2.0","method"])",
         {"null:-32700"},
         false,
         0},
        {"empty array", "[]", {"null:-32600"}, false, 0},
        {"invalid batch of one", "[1]", {"null:-32600"}, true, 0},
        {"invalid batch", "[1,2,3]", {"null:-32600", "null:-32600", "null:-32600"}, true, 0},
        {"batch",
         R"([{"jsonrpc":"2.0","method":)" + m + R"(GetGrupFili","id":"1"},)" + createList +
             R"(},{"jsonrpc":"2.0","method":)" + m +
             R"(getFilial","params":[""],)"
             R"("id":"2"},{"foo":"boo"},{"jsonrpc":"2.0","method":"foo.get",)"
             R"("params":{"name":"myself"},"id":"5"},{"jsonrpc":"2.0","method":)" +
             m + R"(ProDelLista","params":[""],"id":"9"}])",
         {R"("1":ok)", R"("2":ok)", "null:-32600", R"("5":-32601)", R"("9":ok)"},
         true,
         1},
        {"batch of notifications", "[" + createList + "}," + createList + "}]", {}, false, 2},
    };
}

}  // namespace servertest
