// The packets the server sends, held against the client's field declarations: a field renamed,
// moved or resized on one side only fails here.
#include "protocol/contract.h"
#include "branchstore.h"
#include "dispatch.h"
#include "module.h"
#include "protocol/datapacket.h"
#include "protocol/jsonrpc.h"
#include "remote/remotecalls.h"
#include "server/demostore.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace {

namespace contract = protocol::contract;

// Each packet method goes the whole way in memory: request encoded, handled by the dispatcher over
// the demo store, reply decoded, packet compared with the dataset the client declares. Columns are
// matched by position, so a swapped pair fails on its names.
TEST(WireContract, EveryPacketTheServerSendsIsTheOneTheClientDeclares) {
    servertest::DemoStore demo(QStringLiteral("contract"));
    server::RelListPraEquiModule module(demo.store());
    const server::Dispatcher dispatcher(
        [&module](const QString& method, const QStringList& params) {
            return module.call(method, params);
        },
        QByteArray());
    struct Case {
        contract::Method method;
        QStringList params;
        void (*declare)(TClientDataSet&);
    };
    const Case cases[] = {
        {contract::Method::GetGrupFili, {}, remote::declareGrupFiliFields},
        {contract::Method::getFilial, {QString()}, remote::declareFilialFields},
        {contract::Method::InsFiliLista,
         {QStringLiteral("T"), QString()},
         remote::declarePesqServFields},
    };
    // Counted from the contract itself, so a packet method added there without a case in the table
    // stops the test instead of going unchecked.
    int packetMethods = 0;
    for (const contract::MethodSpec& m : contract::methods()) {
        packetMethods += m.returns == contract::Returns::Packet ? 1 : 0;
    }
    ASSERT_EQ(std::size(cases), size_t(packetMethods)) << "a packet method is not held here";
    for (const Case& c : cases) {
        const QString name = contract::methodName(c.method);
        SCOPED_TRACE(name.toStdString());
        // The bytes on the wire, as the client reads them.
        const QByteArray line =
            dispatcher
                .handle(
                    protocol::encodeRequest({1, contract::qualifiedName(c.method), c.params, {}})
                        .chopped(1))
                .reply;
        QString why;
        const auto answer = protocol::decodeAnswer(line.chopped(1), &why);
        ASSERT_TRUE(answer) << why.toStdString();
        ASSERT_FALSE(answer->isError) << answer->errorMessage.toStdString();
        // As the client reads it: straight from the line, else through a JSON value.
        const auto packet =
            answer->packet ? answer->packet : protocol::packetFromJson(answer->value, &why);
        ASSERT_TRUE(packet) << why.toStdString();

        TClientDataSet declared;
        c.declare(declared);
        // This must stop the test on a mismatch: the loops below index the declared fields with
        // the packet's positions.
        ASSERT_EQ(packet->fields.size(), qsizetype(declared.fields().size()));
        for (qsizetype i = 0; i < packet->fields.size(); ++i) {
            const TField* field = declared.fields()[size_t(i)];
            EXPECT_EQ(packet->fields[i].name, field->fieldName()) << "field " << i;
            EXPECT_EQ(packet->fields[i].size, field->size())
                << packet->fields[i].name.toStdString();
        }
        // With no rows the loop below would compare nothing and still pass.
        ASSERT_FALSE(packet->rows.isEmpty()) << "the demo rows show every column's values";
        for (const QStringList& row : packet->rows) {
            for (qsizetype i = 0; i < row.size(); ++i) {
                // QString::size counts UTF-16 units, so ç takes one place of the declared size
                // though it is two bytes in UTF-8.
                EXPECT_LE(row[i].size(), declared.fields()[size_t(i)]->size())
                    << packet->fields[i].name.toStdString() << " \"" << row[i].toStdString()
                    << "\"";
            }
        }
    }
}

}  // namespace
