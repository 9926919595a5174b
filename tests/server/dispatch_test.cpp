// JSON-RPC 2.0's own examples, with the module's methods in place of the example methods.
#include "dispatch.h"
#include "branchstore.h"
#include "module.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// "id:ok" or "id:code" for one answer object.
QString summary(const QJsonValue& answer) {
    const QJsonObject object = answer.toObject();
    const QJsonValue id = object.value(QStringLiteral("id"));
    const QString idText = id.isString()   ? QLatin1Char('"') + id.toString() + QLatin1Char('"')
                           : id.isDouble() ? QString::number(id.toDouble())
                           : id.isNull()   ? QStringLiteral("null")
                                           : QStringLiteral("?");
    if (object.value(QStringLiteral("jsonrpc")) != QStringLiteral("2.0")) {
        return idText + QStringLiteral(":no version");
    }
    if (object.contains(QStringLiteral("result"))) {
        return idText + QStringLiteral(":ok");
    }
    return idText + QLatin1Char(':') +
           QString::number(object.value(QStringLiteral("error"))[QStringLiteral("code")].toInt());
}

int listCount(const server::BranchStore& store) {
    QSqlQuery query(store.database());
    query.exec(QStringLiteral("SELECT COUNT(*) FROM SELLISTA"));
    query.next();
    return query.value(0).toInt();
}

TEST(JsonRpcDispatch, AnswersTheExamplesOfJsonRpc2) {
    {
        QTemporaryDir dir;
        server::DatabaseAddress address;
        address.file = dir.filePath(QStringLiteral("dispatch.sqlite"));
        address.create = true;
        server::BranchStore store(address, QStringLiteral("dispatch"));
        store.prepare(true);
        server::RelListPraEquiModule module(store);
        const server::Dispatcher dispatcher(
            [&module](const QString& method, const QStringList& params) {
                return module.call(method, params);
            },
            QByteArray());

        const QByteArray m = R"("Pla90100.rdmRelListPraEquiSubsAut.)";
        const QByteArray createList = R"({"jsonrpc":"2.0","method":)" + m +
                                      R"(InsFiliServLista","params":["T","T",)"
                                      R"("DEMO","0000000001"])";
        struct Case {
            const char* name;
            QByteArray line;
            QStringList answers;  // summaries, in order
            bool batch;           // answered with an array
            int listsMade;        // a notification still runs
        };
        const QList<Case> cases = {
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
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const int listsBefore = listCount(store);
            const server::Dispatcher::Outcome outcome = dispatcher.handle(c.line);
            EXPECT_FALSE(outcome.close);
            EXPECT_EQ(listCount(store) - listsBefore, c.listsMade);
            if (c.answers.isEmpty()) {
                EXPECT_TRUE(outcome.reply.isEmpty()) << outcome.reply.toStdString();
                continue;
            }
            ASSERT_TRUE(outcome.reply.endsWith('\n'));
            EXPECT_EQ(outcome.reply.count('\n'), 1);
            const QJsonDocument doc = QJsonDocument::fromJson(outcome.reply);
            EXPECT_EQ(doc.isArray(), c.batch) << outcome.reply.toStdString();
            QStringList got;
            if (doc.isArray()) {
                for (const auto& answer : doc.array()) {
                    got.append(summary(answer));
                }
            } else {
                got.append(summary(doc.object()));
            }
            EXPECT_EQ(got, c.answers) << outcome.reply.toStdString();
        }
    }
}

TEST(JsonRpcDispatch, AWrongSecretIsAnsweredOnceAndEndsTheConnection) {
    const server::Dispatcher dispatcher(
        [](const QString&, const QStringList& params) {
            return server::CallResult(QJsonValue::Null, params);
        },
        QByteArrayLiteral("right"));
    const QByteArray call = R"({"jsonrpc":"2.0","method":"M.N.m","id":7,"secret":")";
    struct Case {
        const char* name;
        QByteArray line;
        QString answer;
        bool close;
    };
    const Case cases[] = {
        {"right", call + R"(right"})", QStringLiteral("7:ok"), false},
        {"wrong", call + R"(wrong"})", QStringLiteral("7:-32001"), true},
        {"missing", R"({"jsonrpc":"2.0","method":"M.N.m","id":7})", QStringLiteral("7:-32001"),
         true},
        {"wrong in a batch, after a right one", "[" + call + R"(right"},)" + call + R"(x"}])",
         QStringLiteral("[7:ok,7:-32001]"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = dispatcher.handle(c.line);
        const QJsonDocument doc = QJsonDocument::fromJson(outcome.reply);
        QString got;
        if (doc.isArray()) {
            QStringList each;
            for (const auto& a : doc.array()) {
                each.append(summary(a));
            }
            got = QLatin1Char('[') + each.join(QLatin1Char(',')) + QLatin1Char(']');
        } else {
            got = summary(doc.object());
        }
        EXPECT_EQ(got, c.answer);
        EXPECT_EQ(outcome.close, c.close);
    }
}

}  // namespace
