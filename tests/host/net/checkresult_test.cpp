/*
 * Checks how a JSON result becomes a data packet and how a packet is loaded into a dataset.
 * CheckResultServ either returns a protocol::DataPacket or refuses the value, and its second
 * argument decides whether the refusal is shown and ends in EAbort or is thrown as RemoteError.
 * TClientDataSet::loadPacket then matches packet columns to declared fields by name, or adopts the
 * packet's fields when none are declared. No network is involved: JSON literals and hand-built
 * packets stand for the server's answers.
 */
#include "host/data/checkresult.h"
#include "host/data/clientdataset.h"
#include "host/data/errors.h"
#include "support/qt_printers.h"
#include "support/recording_presenters.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {
// Text that does not parse comes out as an empty array, not as an error, so a typo in a literal
// changes what a case tests.
QJsonValue json(const char* text) {
    const QJsonDocument doc = QJsonDocument::fromJson(text);
    return doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
}
}  // namespace

TEST(CheckResultServ, YieldsAUsablePacket) {
    const protocol::DataPacket packet = CheckResultServ(
        json(R"({"fields":[{"name":"CDFILIAL","size":4}],"rows":[["0001"],["0002"]]})"), true, 0);
    // ASSERT rather than EXPECT, because fields[0] is read next.
    ASSERT_EQ(packet.fields.size(), 1);
    EXPECT_EQ(packet.fields[0].name, QStringLiteral("CDFILIAL"));
    EXPECT_EQ(packet.rows.size(), 2);
}

TEST(CheckResultServ, AnUnusableResultIsShownAndAborts) {
    struct Case {
        const char* name;
        QJsonValue result;
        // A fragment of the message shown to the user, not the whole of it.
        QString reason;
    };
    // The first three values are not objects at all; the others are objects that fail further in.
    // In "row too short" one cell stands against two fields, and the message counts rows from 1,
    // so the first is "linha 1". In "row not text" the cell is the number 1 where the text "1"
    // would pass.
    const Case cases[] = {
        {"null", QJsonValue(), QStringLiteral("não é um pacote de dados")},
        {"text", QStringLiteral("42"), QStringLiteral("não é um pacote de dados")},
        {"array", json("[1,2]"), QStringLiteral("não é um pacote de dados")},
        {"no rows", json(R"({"fields":[]})"), QStringLiteral("os campos ou as linhas")},
        {"row too short", json(R"({"fields":[{"name":"A"},{"name":"B"}],"rows":[["1"]]})"),
         QStringLiteral("linha 1")},
        {"row not text", json(R"({"fields":[{"name":"A"}],"rows":[[1]]})"),
         QStringLiteral("não é texto")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new scope for each case, so that the count of shown errors below covers this case
        // alone.
        testsupport::PresenterScope presenters;
        EXPECT_THROW(CheckResultServ(c.result, true, 0), EAbort);
        ASSERT_EQ(presenters.errors.shown.size(), 1);
        EXPECT_TRUE(presenters.errors.texts().first().contains(c.reason))
            << presenters.errors.texts().first().toStdString();
    }
}

TEST(CheckResultServ, WithoutShowingItThrowsTheReason) {
    testsupport::PresenterScope presenters;
    // With false as the second argument the caller gets the reason in the exception, and nothing
    // may reach the presenters.
    EXPECT_THROW(CheckResultServ(QStringLiteral("x"), false, 0), RemoteError);
    EXPECT_TRUE(presenters.errors.shown.isEmpty());
}

TEST(ClientDataSet, LoadsDeclaredFieldsByNameAndReplacesTheRows) {
    TClientDataSet cds;
    cds.setObjectName(QStringLiteral("cdsFilial"));
    cds.addField({QStringLiteral("CDFILIAL"), 4});
    cds.addField({QStringLiteral("NMFILIAL"), 50});
    cds.setRows({{QStringLiteral("0009"), QStringLiteral("Old")}});
    protocol::DataPacket packet;
    // The packet's column order differs from the declared one and has a column the dataset lacks.
    // Its first row Centro, x, 0001 therefore lands as 0001, Centro, and EXTRA is dropped.
    packet.fields = {{QStringLiteral("NMFILIAL"), 50},
                     {QStringLiteral("EXTRA"), 1},
                     {QStringLiteral("CDFILIAL"), 4}};
    packet.rows = {{QStringLiteral("Centro"), QStringLiteral("x"), QStringLiteral("0001")},
                   {QStringLiteral("Norte"), QStringLiteral("y"), QStringLiteral("0002")}};
    cds.loadPacket(packet);
    ASSERT_EQ(cds.RecordCount(), 2);
    EXPECT_EQ(cds.cell(0, 0), QStringLiteral("0001"));
    EXPECT_EQ(cds.cell(1, 1), QStringLiteral("Norte"));
    // Locate moves the current row, and FieldByName reads from that row, so the next check depends
    // on this one.
    ASSERT_TRUE(cds.Locate(QStringLiteral("CDFILIAL"), QStringLiteral("0002")));
    EXPECT_EQ(cds.FieldByName(QStringLiteral("NMFILIAL"))->AsString(), QStringLiteral("Norte"));

    // Fields without rows are a valid packet: the dataset is emptied.
    cds.loadPacket({packet.fields, {}});
    EXPECT_TRUE(cds.IsEmpty());
}

TEST(ClientDataSet, AMissingColumnIsRefusedAndTheRowsKept) {
    TClientDataSet cds;
    cds.setObjectName(QStringLiteral("cdsFilial"));
    cds.addField({QStringLiteral("CDFILIAL"), 4});
    cds.addField({QStringLiteral("NMFILIAL"), 50});
    cds.setRows({{QStringLiteral("0009"), QStringLiteral("Old")}});
    protocol::DataPacket packet;
    packet.fields = {{QStringLiteral("CDFILIAL"), 4}};
    packet.rows = {{QStringLiteral("0001")}};
    try {
        cds.loadPacket(packet);
        ADD_FAILURE() << "accepted";
    } catch (const HostError& e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral("cdsFilial: o pacote de dados não tem a coluna NMFILIAL."));
    }
    // The columns are checked before any row is replaced, so a refused packet leaves the old row
    // 0009 in place.
    ASSERT_EQ(cds.RecordCount(), 1);
    EXPECT_EQ(cds.cell(0, 0), QStringLiteral("0009"));
}

TEST(ClientDataSet, WithoutDeclaredFieldsTakesThePacketsFields) {
    TClientDataSet cds;
    protocol::DataPacket packet;
    // The sizes differ so that the test can tell that B brings its own size, 5, along with its
    // name.
    packet.fields = {{QStringLiteral("A"), 3}, {QStringLiteral("B"), 5}};
    packet.rows = {{QStringLiteral("1"), QStringLiteral("2")}};
    cds.loadPacket(packet);
    ASSERT_EQ(cds.fields().size(), 2u);
    EXPECT_EQ(cds.fields()[1]->fieldName(), QStringLiteral("B"));
    EXPECT_EQ(cds.fields()[1]->size(), 5);
    EXPECT_EQ(cds.cell(0, 1), QStringLiteral("2"));
}
