// JSON-RPC 2.0's own examples, with the module's methods in place of the example methods.
#include "dispatch.h"
#include "branchstore.h"
#include "demostore.h"
#include "jsonrpcexamples.h"
#include "module.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <gtest/gtest.h>

namespace {

// Counts over the store's own connection. The callers compare two counts, before and after a line
// is handled, because the lists of earlier examples stay in the table.
int listCount(const server::BranchStore& store) {
    QSqlQuery query(store.database());
    query.exec(QStringLiteral("SELECT COUNT(*) FROM SELLISTA"));
    query.next();
    return query.value(0).toInt();
}

TEST(JsonRpcDispatch, AnswersTheExamplesOfJsonRpc2) {
    {
        // One store serves all the examples, so they run in table order on the rows the earlier
        // ones left.
        servertest::DemoStore demo(QStringLiteral("dispatch"));
        server::BranchStore& store = demo.store();
        server::RelListPraEquiModule module(store);
        // The handler holds the module by reference, and the module is built on the store, so both
        // are declared before the dispatcher and outlive it.
        const server::Dispatcher dispatcher(
            [&module](const QString& method, const QStringList& params) {
                return module.call(method, params);
            },
            QByteArray());

        const QList<servertest::JsonRpcExample> cases = servertest::jsonRpcExamples();
        for (const servertest::JsonRpcExample& c : cases) {
            SCOPED_TRACE(c.name);
            const int listsBefore = listCount(store);
            const server::Dispatcher::Outcome outcome = dispatcher.handle(c.line);
            // None of the examples ends the connection, not even the line that is no JSON at all.
            EXPECT_FALSE(outcome.close);
            EXPECT_EQ(listCount(store) - listsBefore, c.listsMade);
            // Where only notifications were sent the reply has no bytes, not even a newline, so
            // there is nothing to parse below.
            if (c.answers.isEmpty()) {
                EXPECT_TRUE(outcome.reply.isEmpty()) << outcome.reply.toStdString();
                continue;
            }
            ASSERT_TRUE(outcome.reply.endsWith('\n'));
            // The newline ends a reply, so there must be exactly one, at the very end: a second
            // one inside would split the answer for a client that reads by lines.
            EXPECT_EQ(outcome.reply.count('\n'), 1);
            const QJsonDocument doc = QJsonDocument::fromJson(outcome.reply);
            // The shape is compared apart from the content because the summaries drop it: "[]" and
            // "[1]" both give "null:-32600", but the first is answered with an object and the
            // second with an array.
            EXPECT_EQ(doc.isArray(), c.batch) << outcome.reply.toStdString();
            QStringList got;
            if (doc.isArray()) {
                for (const auto& answer : doc.array()) {
                    got.append(servertest::exampleSummary(answer));
                }
            } else {
                got.append(servertest::exampleSummary(doc.object()));
            }
            // The order counts too: a batch is expected to be answered in the order of its calls.
            EXPECT_EQ(got, c.answers) << outcome.reply.toStdString();
        }
    }
}

TEST(JsonRpcDispatch, AWrongSecretIsAnsweredOnceAndEndsTheConnection) {
    // This handler accepts every method, so an error in a reply can come only from the
    // dispatcher's check of the secret.
    const server::Dispatcher dispatcher(
        [](const QString&, const QStringList& params) {
            return server::CallResult(QJsonValue::Null, params);
        },
        QByteArrayLiteral("right"));
    // Stops inside the secret's string, so each case below adds its own value and the closing
    // quote and brace.
    const QByteArray call = R"({"jsonrpc":"2.0","method":"M.N.m","id":7,"secret":")";
    struct Case {
        const char* name;
        QByteArray line;
        QString answer;
        bool close;
    };
    // In the batch the right call keeps its answer although the next one fails: the reply carries
    // both, and the connection is closed because of the second.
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
        // The brackets are written into the summary so that a batch reply cannot be mistaken for a
        // single one.
        QString got;
        if (doc.isArray()) {
            QStringList each;
            for (const auto& a : doc.array()) {
                each.append(servertest::exampleSummary(a));
            }
            got = QLatin1Char('[') + each.join(QLatin1Char(',')) + QLatin1Char(']');
        } else {
            got = servertest::exampleSummary(doc.object());
        }
        EXPECT_EQ(got, c.answer);
        EXPECT_EQ(outcome.close, c.close);
    }
}

// The calls a worker answers itself, without an executor, must run no statement: with the tables
// gone, each of them still answers as it would, and each call said to need the store fails.
TEST(ModuleAnsweredAlone, ExactlyTheCallsThatRunNoStatement) {
    servertest::DemoStore demo(QStringLiteral("alone"));
    server::BranchStore& store = demo.store();
    server::RelListPraEquiModule module(store);
    QSqlQuery drop(store.database());
    // Tables whose rows refer to others go first, SELLISTAITEM before SELLISTA, so that a foreign
    // key does not stop the drop.
    for (const char* table : {"SELLISTAITEM", "SELLISTA", "GRUPFILIFILIAL", "FILIAL", "GRUPFILI"}) {
        ASSERT_TRUE(drop.exec(QStringLiteral("DROP TABLE ") + QLatin1String(table))) << table;
    }
    const QString prefix = QStringLiteral("Pla90100.rdmRelListPraEquiSubsAut.");
    struct Case {
        QString method;
        QStringList params;
        bool alone;
    };
    // ProDelLista needs the store only for one parameter that reads as a positive number: " 12 "
    // does, with its blanks ignored, while "0", "-4" and "doze" do not. A wrong number of
    // parameters and an unknown module or method are also settled without it.
    const Case cases[] = {
        {prefix + "ProDelLista", {QString()}, true},
        {prefix + "ProDelLista", {QStringLiteral("  ")}, true},
        {prefix + "ProDelLista", {QStringLiteral("0")}, true},
        {prefix + "ProDelLista", {QStringLiteral("-4")}, true},
        {prefix + "ProDelLista", {QStringLiteral("doze")}, true},
        {prefix + "ProDelLista", {QStringLiteral(" 12 ")}, false},
        {prefix + "ProDelLista", {}, true},
        {prefix + "ProDelLista", {QStringLiteral("12"), QStringLiteral("13")}, true},
        {prefix + "GetGrupFili", {}, false},
        {prefix + "getFilial", {QStringLiteral("0000000001")}, false},
        {prefix + "InsFiliServLista",
         {QStringLiteral("_0003_"), QStringLiteral("T"), QStringLiteral("DEMO"), {}},
         false},
        {prefix + "Nenhum", {}, true},
        {QStringLiteral("Outro.Modulo.ProDelLista"), {QString()}, true},
        {QStringLiteral("sem-ponto"), {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.method + QLatin1Char(' ') + c.params.join(QLatin1Char('|'))).toStdString());
        // The prediction is checked here and the real call below, against the same flag. A method
        // that starts to run a statement must change in both places, or one of the two checks
        // fails.
        EXPECT_EQ(server::RelListPraEquiModule::answersWithoutStore(c.method, c.params), c.alone);
        bool storeFailed = false;
        try {
            module.call(c.method, c.params);
        } catch (const server::CallError& error) {
            // With the tables gone, a call that reaches the store fails with a message that speaks
            // of the "banco de dados". Other call errors, such as the one for an unknown method,
            // leave the flag false.
            storeFailed = error.message().contains(QStringLiteral("banco de dados"));
        }
        EXPECT_EQ(storeFailed, !c.alone);
    }
}

}  // namespace
