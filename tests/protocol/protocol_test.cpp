/*
 * Tests the wire format in both directions: data packets, JSON-RPC requests and answers, and
 * single JSON values. Several parts exist twice, as a hand-written path and as a general one over
 * Qt's JSON classes, and most of the tests hold the first against the second. Text the
 * hand-written request reader refuses is not an error, as it is left to the general reader. What
 * counts is that a line it does take means the same to both.
 */
#include "protocol/datapacket.h"
#include "protocol/jsonrpc.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace protocol;

TEST(DataPacket, RoundTripsThroughJson) {
    const DataPacket packet{{{QStringLiteral("CDFILIAL"), 4}, {QStringLiteral("NMFILIAL"), 50}},
                            {{QStringLiteral("0001"), QStringLiteral("Centro")}}};
    QString why;
    const auto back = packetFromJson(toJson(packet), &why);
    ASSERT_TRUE(back.has_value()) << why.toStdString();
    // Compares whole packets, so a field's size must survive the trip as well as its name and the
    // rows.
    EXPECT_EQ(*back, packet);
}

TEST(DataPacket, RefusesWhatIsNotAPacket) {
    // In order: not an object, no fields, a row wider than its fields, a number where a text
    // belongs, and a field without a name.
    const char* cases[] = {
        R"("12")",
        R"({"rows":[]})",
        R"({"fields":[{"name":"A"}],"rows":[["1","2"]]})",
        R"({"fields":[{"name":"A"}],"rows":[[1]]})",
        R"({"fields":[{"size":1}],"rows":[]})",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        // A QJsonDocument holds an array or an object at its top, so the text is wrapped in an
        // array and taken out again; the bare "12" could not be parsed otherwise.
        const QJsonValue value =
            QJsonDocument::fromJson(QByteArray("[") + text + "]").array().at(0);
        QString why;
        EXPECT_FALSE(packetFromJson(value, &why).has_value());
        // A refusal must come with a reason.
        EXPECT_FALSE(why.isEmpty());
    }
}

TEST(JsonRpc, EncodesOneLineAndDecodesAnswers) {
    const QByteArray request =
        encodeRequest({7,
                       QStringLiteral("Pla90100.rdmRelListPraEquiSubsAut.getFilial"),
                       {QStringLiteral("0000000001")},
                       {}});
    EXPECT_TRUE(request.endsWith('\n'));
    // The newline ends the message, so a second one inside it would split the request in two for a
    // reader that goes line by line.
    EXPECT_EQ(request.count('\n'), 1);
    QString why;
    auto answer = decodeAnswer(encodeResult(7, QStringLiteral("12"), {QStringLiteral("a_")}), &why);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->id, 7);
    EXPECT_EQ(answer->value.toString(), QStringLiteral("12"));
    EXPECT_EQ(answer->params, QStringList{QStringLiteral("a_")});
    answer = decodeAnswer(encodeError(8, errc::MethodNotFound, QStringLiteral("no")), &why);
    ASSERT_TRUE(answer.has_value());
    // An error is still a well-formed answer: the decoder returns it with isError set, and returns
    // nothing just for text it cannot read, as with the last call below.
    EXPECT_TRUE(answer->isError);
    EXPECT_EQ(answer->errorCode, errc::MethodNotFound);
    EXPECT_FALSE(decodeAnswer("not json", &why).has_value());
    QString module, method;
    ASSERT_TRUE(splitMethod(QStringLiteral("Pla90100.rdmRelListPraEquiSubsAut.getFilial"), &module,
                            &method));
    // The cut is at the last dot, so the module part keeps its own dot.
    EXPECT_EQ(module, QStringLiteral("Pla90100.rdmRelListPraEquiSubsAut"));
    EXPECT_EQ(method, QStringLiteral("getFilial"));
}

TEST(JsonRpc, PacketsRoundTripThroughTheWriterAndTheAnswerReader) {
    const QList<PacketField> fields{{QStringLiteral("CDFILIAL"), 4},
                                    {QStringLiteral("NMFILIAL"), 50}};
    // The rows cover what a hand-written encoder can get wrong: quotes, backslash, slash, tab and
    // newline, a character outside the 16-bit range, a control character and a null string.
    const QList<QStringList> rows{
        {QStringLiteral("0001"), QStringLiteral("Açaí \"Centro\" \\ / \t\n")},
        {QStringLiteral("0002"), QString::fromUtf8("\xf0\x9f\x8d\xb2 emoji, \x01 control")},
        {QStringLiteral("0003"), QString()},
    };
    PacketWriter writer(fields);
    for (const QStringList& row : rows) {
        // addRow answers -1 for a row it took, else the index of the column at fault.
        ASSERT_EQ(writer.addRow({row[0], row[1]}), -1);
    }
    // 00001 has five characters and CDFILIAL allows four, so column 0 is named. The comparison
    // after finish expects just the three earlier rows, so a refused row must leave no trace in
    // the output.
    EXPECT_EQ(writer.addRow({QStringLiteral("00001"), QString()}), 0) << "too long: refused";
    const QByteArray packetJson = writer.finish();
    // The same text Qt writes for the packet.
    EXPECT_EQ(QJsonDocument::fromJson(packetJson).object(), toJson(DataPacket{fields, rows}));

    // Here the first argument is the id and the packet text goes in as the value, already encoded.
    const QByteArray line = encodeResult(QJsonValue(5), packetJson, {QStringLiteral("a\"b")});
    QString why;
    // Drops the line end; the decoder takes the answer without it.
    const auto answer = decodeAnswer(line.chopped(1), &why);
    ASSERT_TRUE(answer) << why.toStdString();
    EXPECT_EQ(answer->id, 5);
    ASSERT_TRUE(answer->packet.has_value());
    EXPECT_EQ(*answer->packet, (DataPacket{fields, rows}));
    EXPECT_EQ(answer->params, QStringList{QStringLiteral("a\"b")});
}

TEST(JsonRpc, AnswersOfAnotherShapeAreReadTheGeneralWay) {
    struct Case {
        const char* name;
        QByteArray line;
        bool packetRead;   // read straight as a packet
        QJsonValue value;  // else this value
    };
    // A packet is read directly when its fields come before its rows and the cells are texts. With
    // the keys swapped or a number in a row the answer still decodes, but the content arrives as a
    // plain JSON value and packet stays empty.
    const Case cases[] = {
        {"escaped texts",
         R"({"jsonrpc":"2.0","id":1,"result":{"value":{"fields":[{"name":"A","size":2}],)"
         R"("rows":[["\u00e7\ud83c\udf72"]]},"params":[]}})",
         true,
         {}},
        {"rows before fields",
         R"({"jsonrpc":"2.0","id":1,"result":{"value":{"rows":[],"fields":[]},"params":[]}})",
         false, QJsonObject{{"rows", QJsonArray()}, {"fields", QJsonArray()}}},
        {"a number in a row",
         R"({"jsonrpc":"2.0","id":1,"result":{"value":{"fields":[{"name":"A","size":1}],)"
         R"("rows":[[1]]},"params":[]}})",
         false,
         QJsonObject{{"fields", QJsonArray{QJsonObject{{"name", "A"}, {"size", 1}}}},
                     {"rows", QJsonArray{QJsonArray{1}}}}},
        {"text", R"({"id":1,"jsonrpc":"2.0","result":{"params":[],"value":"12"}})", false,
         QStringLiteral("12")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString why;
        const auto answer = decodeAnswer(c.line, &why);
        ASSERT_TRUE(answer) << why.toStdString();
        EXPECT_EQ(answer->packet.has_value(), c.packetRead);
        if (c.packetRead) {
            EXPECT_EQ(answer->packet->rows.at(0).at(0), QString::fromUtf8("ç\xf0\x9f\x8d\xb2"));
        } else {
            EXPECT_EQ(answer->value, c.value);
        }
    }
    // Cut short anywhere, an answer is refused, never read past its end.
    const QByteArray whole =
        R"({"jsonrpc":"2.0","id":1,"result":{"value":{"fields":[{"name":"A","size":9}],)"
        R"("rows":[["x\"\u00e7"]]},"params":["a\\"]}})";
    // Tries each proper prefix from one byte up to the whole less its last byte.
    for (qsizetype n = 1; n < whole.size(); ++n) {
        QString why;
        EXPECT_FALSE(decodeAnswer(whole.left(n), &why).has_value()) << whole.left(n).constData();
    }
    QString why;
    // Shows that the full text is good, so the refusals above come from the cuts and not from the
    // text itself.
    EXPECT_TRUE(decodeAnswer(whole, &why).has_value()) << why.toStdString();
}

// Whatever line the hand reader takes, the general reader must find the same request in it.
void expectQuickAgreesWithGeneral(const QByteArray& line) {
    SCOPED_TRACE(line.constData());
    const auto quick = decodeSimpleRequest(line);
    // A refusal makes no claim, so there is nothing to compare. Callers that need a line to be
    // taken must check that themselves.
    if (!quick) {
        return;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError);
    const auto general = decodeRequest(doc.object());
    const auto* request = std::get_if<IncomingRequest>(&general);
    // decodeRequest returns a variant; a null here means the general reader did not see a request
    // in a line the hand reader took.
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(quick->id, request->id);
    EXPECT_EQ(quick->id.type(), request->id.type());
    EXPECT_EQ(quick->notification, request->notification);
    EXPECT_EQ(quick->method, request->method);
    EXPECT_EQ(quick->params, request->params);
    EXPECT_EQ(quick->secret, request->secret);
    // Tells a missing secret from an empty one.
    EXPECT_EQ(quick->secret.type(), request->secret.type());
    // The id goes back as it came.
    EXPECT_EQ(encodeJson(quick->id), encodeJson(request->id));
}

// The server reads plain request lines by hand and every other line through QJsonDocument: for
// each line the hand reader takes, it must find the request the general reader finds.
TEST(JsonRpc, TheQuickRequestReaderAgreesWithTheGeneralOne) {
    struct Case {
        const char* line;
        bool quick;  // read by hand; else left to the general reader
    };
    // False means left to the general reader, not invalid: an escaped quote or a raw accented
    // letter is good JSON, while 01 or a trailing comma is not. The id limit goes by digits:
    // fifteen nines are taken, but 1234567890123456 with sixteen digits is not, although a double
    // holds it exactly.
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","id":1,"method":"M.N.getFilial","params":["0001",""]})", true},
        {R"( { "params" : [ ] , "method":"M.N.x", "id" : 0 ,"jsonrpc":"2.0" } )", true},
        {R"({"jsonrpc":"2.0","id":"a-7","method":"M.N.x","params":["T"],"secret":"s3"})", true},
        {R"({"jsonrpc":"2.0","id":999999999999999,"method":"","params":["_0003_"]})", true},
        {"{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"x\",\"params\":[\"a\"]}\r\n", true},
        {R"({"jsonrpc":"2.0","id":1,"method":"x","params":["a\"b"]})", false},
        {R"({"jsonrpc":"2.0","id":1,"method":"x","params":["a\u0041"]})", false},
        {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"x\",\"params\":[\"a\xc3\xa7\"]}", false},
        {R"({"jsonrpc":"2.0","id":1,"id":2,"method":"x","params":[]})", false},
        {R"({"jsonrpc":"2.0","id":1.5,"method":"x","params":[]})", false},
        {R"({"jsonrpc":"2.0","id":1e2,"method":"x","params":[]})", false},
        {R"({"jsonrpc":"2.0","id":-1,"method":"x","params":[]})", false},
        {R"({"jsonrpc":"2.0","id":01,"method":"x","params":[]})", false},
        {R"({"jsonrpc":"2.0","id":1234567890123456,"method":"x","params":[]})", false},
        {R"({"jsonrpc":"2.0","id":null,"method":"x","params":[]})", false},
        {R"({"jsonrpc":"2.0","method":"x","params":[]})", false},
        {R"({"jsonrpc":"2.0","id":1,"method":"x"})", false},
        {R"({"jsonrpc":"2.0","id":1,"method":"x","params":[],"extra":true})", false},
        {R"({"jsonrpc":"1.0","id":1,"method":"x","params":[]})", false},
        {R"({"jsonrpc":"2.0","id":1,"method":"x","params":[1]})", false},
        {R"({"jsonrpc":"2.0","id":1,"method":"x","params":{"a":"b"}})", false},
        {R"({"jsonrpc":"2.0","id":1,"method":"x","params":["a",]})", false},
        {R"({"jsonrpc":"2.0","id":1,"method":"x","params":[]} x)", false},
        {R"({"jsonrpc":"2.0","id":1,"method":"x","params":[])", false},
        {R"([{"jsonrpc":"2.0","id":1,"method":"x","params":[]}])", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const QByteArray line(c.line);
        // Checks both directions, so a hand reader that grew more lenient would fail as surely as
        // one that grew stricter.
        ASSERT_EQ(decodeSimpleRequest(line).has_value(), c.quick);
        expectQuickAgreesWithGeneral(line);
    }
}

// Every line one byte away from a plain request (a byte dropped, or replaced by one of JSON's
// own characters): whatever the hand reader takes, the general reader reads alike.
TEST(JsonRpc, TheQuickRequestReaderAgreesOnLinesOneByteAway) {
    const QByteArray base =
        R"({"jsonrpc":"2.0","id":"r7","method":"M.N.x","params":["0001",""],"secret":"k"})";
    const QByteArray replacements = R"({}[]",:\ 0123456789-.eEnulltrue)";
    int taken = 0;
    // The base has 78 bytes and there are 31 replacement characters, so with the dropped byte this
    // makes 78 * 32 = 2496 lines, some of them equal to each other or to the base.
    for (qsizetype at = 0; at < base.size(); ++at) {
        QByteArray dropped = base;
        dropped.remove(at, 1);
        taken += decodeSimpleRequest(dropped).has_value() ? 1 : 0;
        expectQuickAgreesWithGeneral(dropped);
        for (const char c : replacements) {
            // A fresh copy for each character keeps the line one change away from the base.
            QByteArray changed = base;
            changed[at] = c;
            taken += decodeSimpleRequest(changed).has_value() ? 1 : 0;
            expectQuickAgreesWithGeneral(changed);
        }
    }
    // Guards against an empty pass: the comparison returns quietly for refused lines, so a reader
    // that took none would otherwise succeed here.
    EXPECT_GT(taken, 0);  // some variants stay plain requests (another id, another text)
}

TEST(JsonRpc, EncodesSingleValuesAsQJsonDocumentDoes) {
    // The number cases include negative zero, a fraction, a very large exponent and
    // 9007199254740991, which is 2^53 - 1, the end of the range where a double holds each integer
    // exactly.
    const QJsonValue values[] = {
        QJsonValue(QJsonValue::Null),
        QJsonValue(true),
        QJsonValue(false),
        QJsonValue(0),
        QJsonValue(-0.0),
        QJsonValue(7),
        QJsonValue(-42),
        QJsonValue(qint64(9007199254740991)),
        QJsonValue(1e300),
        QJsonValue(2.5),
        QJsonValue(QStringLiteral("a\"\\\n\r\t\b\f\x01 ç 😀")),
        QJsonValue(QString()),
    };
    for (const QJsonValue& value : values) {
        // Qt writes whole documents, so the value is put in a one-element array and the brackets
        // are added to encodeJson's text for the comparison.
        const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        SCOPED_TRACE(wrapped.toStdString());
        EXPECT_EQ("[" + encodeJson(value) + "]", wrapped);
    }
}
