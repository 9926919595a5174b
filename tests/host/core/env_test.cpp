#include "host/data/env.h"
#include "host/data/errors.h"
#include "host/data/hostcontext.h"

#include "support/qt_printers.h"

#include <QTemporaryDir>
#include <QTextStream>

#include <gtest/gtest.h>

TEST(CodePicture, LevelsAndAccumulatedLengths) {
    const TDBPicture picture({1, 1, 1});
    EXPECT_EQ(picture.GetTtNiveis(), 3);
    struct Case {
        QString code;
        QString level;
    };
    // A code whose length falls between two levels counts as the level it has started.
    const Case cases[] = {{QString(), QStringLiteral("0")},
                          {QStringLiteral("1"), QStringLiteral("1")},
                          {QStringLiteral("12"), QStringLiteral("2")},
                          {QStringLiteral("123"), QStringLiteral("3")},
                          {QStringLiteral("1234"), QStringLiteral("3")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code.toStdString());
        EXPECT_EQ(picture.Nivel(c.code), c.level);
    }
    const TDBPicture dishes({2, 2, 3});
    EXPECT_EQ(dishes.Nivel(QStringLiteral("123")), QStringLiteral("2"));
    EXPECT_EQ(dishes.TamAcNivel(QStringLiteral("0")), 0);
    EXPECT_EQ(dishes.TamAcNivel(QStringLiteral("1")), 2);
    EXPECT_EQ(dishes.TamAcNivel(QStringLiteral("2")), 4);
    EXPECT_EQ(dishes.TamAcNivel(QStringLiteral("3")), 7);
    EXPECT_EQ(dishes.TamAcNivel(QStringLiteral("9")), 7);
    EXPECT_EQ(dishes.TamAcNivel(QStringLiteral("x")), 0);
}

TEST(Environment, ReadsTheSettingsFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("host.ini"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QTextStream out(&file);
        out << "[Environment]\nWebURL=10.1.2.3\nWebPort=9123\nFiliProc=0007\nModuFili=true\n"
               "Operador=ANA\n[CodePicture0]\nEditMask=\"99.99.999;0; \"\nLevels=2,2,3\n"
               "[CodePicture1]\nEditMask=\"9999999;0; \"\nLevels=7\n";
    }
    host::ScopedHostContext context;
    context->setEnvironment(HostEnvironment::fromFile(path));
    EXPECT_EQ(WebURL(), QStringLiteral("10.1.2.3"));
    EXPECT_EQ(WebPort(), 9123);
    EXPECT_EQ(FiliProc(), QStringLiteral("0007"));
    EXPECT_TRUE(ModuFili());
    EXPECT_EQ(Operador(), QStringLiteral("ANA"));
    EXPECT_EQ(DBPict(1), QStringLiteral("9999999;0; "));
    EXPECT_EQ(DBPict(5), QString());
    EXPECT_EQ(DBPictObj(0)->TamAcNivel(QStringLiteral("3")), 7);
    EXPECT_EQ(DBPictObj(0), DBPictObj(0));
}

TEST(Environment, UnreadableFileIsAClearError) {
    try {
        HostEnvironment::fromFile(QStringLiteral("/nonexistent/host.ini"));
        FAIL() << "no error";
    } catch (const HostError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("/nonexistent/host.ini")));
    }
}
