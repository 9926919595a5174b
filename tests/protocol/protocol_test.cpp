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
    EXPECT_EQ(*back, packet);
}

TEST(DataPacket, RefusesWhatIsNotAPacket) {
    const char* cases[] = {
        R"("12")",
        R"({"rows":[]})",
        R"({"fields":[{"name":"A"}],"rows":[["1","2"]]})",
        R"({"fields":[{"name":"A"}],"rows":[[1]]})",
        R"({"fields":[{"size":1}],"rows":[]})",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        const QJsonValue value =
            QJsonDocument::fromJson(QByteArray("[") + text + "]").array().at(0);
        QString why;
        EXPECT_FALSE(packetFromJson(value, &why).has_value());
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
    EXPECT_EQ(request.count('\n'), 1);
    QString why;
    auto answer = decodeAnswer(encodeResult(7, QStringLiteral("12"), {QStringLiteral("a_")}), &why);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->id, 7);
    EXPECT_EQ(answer->value.toString(), QStringLiteral("12"));
    EXPECT_EQ(answer->params, QStringList{QStringLiteral("a_")});
    answer = decodeAnswer(encodeError(8, errc::MethodNotFound, QStringLiteral("no")), &why);
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->isError);
    EXPECT_EQ(answer->errorCode, errc::MethodNotFound);
    EXPECT_FALSE(decodeAnswer("not json", &why).has_value());
    QString module, method;
    ASSERT_TRUE(splitMethod(QStringLiteral("Pla90100.rdmRelListPraEquiSubsAut.getFilial"), &module,
                            &method));
    EXPECT_EQ(module, QStringLiteral("Pla90100.rdmRelListPraEquiSubsAut"));
    EXPECT_EQ(method, QStringLiteral("getFilial"));
}
