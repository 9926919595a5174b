/*
 * Checks how code pictures split a code into levels and how the settings file becomes a
 * HostEnvironment. The tests write a host.ini in a temporary directory, read it with
 * HostEnvironment::fromFile, and look at the result either directly or through the free functions
 * that answer from the current host context. The last test feeds in malformed files and compares
 * the complete error text, so file name, line number, key and wording are all fixed here.
 */
#include "host/data/env.h"
#include "host/data/errors.h"
#include "host/data/hostcontext.h"

#include "support/qt_printers.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTextStream>

#include <gtest/gtest.h>

TEST(CodePicture, LevelsAndAccumulatedLengths) {
    // Three levels of one character each, so the level equals the code's length until the last
    // level, where longer codes stay: "1234" is still level 3.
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
    // Lengths 2, 2 and 3 add up to level ends at 2, 4 and 7. "123" has three characters, more than
    // 2 but not more than 4, so it is in level 2.
    const TDBPicture dishes({2, 2, 3});
    EXPECT_EQ(dishes.Nivel(QStringLiteral("123")), QStringLiteral("2"));
    EXPECT_EQ(dishes.TamAcNivel(QStringLiteral("0")), 0);
    EXPECT_EQ(dishes.TamAcNivel(QStringLiteral("1")), 2);
    EXPECT_EQ(dishes.TamAcNivel(QStringLiteral("2")), 4);
    EXPECT_EQ(dishes.TamAcNivel(QStringLiteral("3")), 7);
    // A level beyond the last gives the full length, 7, and one that is not a number gives 0, the
    // same as level "0".
    EXPECT_EQ(dishes.TamAcNivel(QStringLiteral("9")), 7);
    EXPECT_EQ(dishes.TamAcNivel(QStringLiteral("x")), 0);
}

TEST(Environment, ReadsTheSettingsFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("host.ini"));
    {
        // The inner block matters: at its end the stream is destroyed first and flushes into the
        // file, then the file closes. Without it fromFile could read an empty or partial file.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QTextStream out(&file);
        out << "[Environment]\nWebURL=10.1.2.3\nWebPort=9123\nFiliProc=0007\nModuFili=true\n"
               "Operador=ANA\n[CodePicture0]\nEditMask=\"99.99.999;0; \"\nLevels=2,2,3\n"
               "[CodePicture1]\nEditMask=\"9999999;0; \"\nLevels=7\n";
    }
    // The context must exist and hold the environment before the free functions below are called,
    // as they take no argument and answer from it.
    host::ScopedHostContext context;
    context->setEnvironment(HostEnvironment::fromFile(path));
    EXPECT_EQ(WebURL(), QStringLiteral("10.1.2.3"));
    EXPECT_EQ(WebPort(), 9123);
    EXPECT_EQ(FiliProc(), QStringLiteral("0007"));
    EXPECT_TRUE(ModuFili());
    EXPECT_EQ(Operador(), QStringLiteral("ANA"));
    EXPECT_EQ(DBPict(1), QStringLiteral("9999999;0; "));
    // There is no [CodePicture5] section, and a picture number without one gives an empty mask
    // instead of an error.
    EXPECT_EQ(DBPict(5), QString());
    EXPECT_EQ(DBPictObj(0)->TamAcNivel(QStringLiteral("3")), 7);
    // Two calls give the same pointer, so the picture object is kept between calls and not built
    // for each.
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

namespace {

// Writes the text as the directory's host.ini and gives its path. Truncate lets a later call
// replace the earlier contents completely. The file closes when the function returns, so the
// caller can read it at once. EXPECT is used because ASSERT needs a function returning void.
QString writeSettings(const QTemporaryDir& dir, const QByteArray& text) {
    QString path = dir.filePath(QStringLiteral("host.ini"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    return path;
}

}  // namespace

// Every section comes from one reading of the file: environment, link, code pictures, database
// and reports, paths of the settings placed beside the file.
TEST(Environment, ReadsEverySectionOfTheFileOnce) {
    QTemporaryDir dir;
    // The text mixes what a hand-edited file may hold: a byte order mark, both kinds of line
    // ending, a key before the first section, blanks around "=", a comment after a value, quoted
    // values with semicolons and escapes, and an unknown section. All of it must be accepted, and
    // the stray key and the unknown section cause no error.
    const QString path =
        writeSettings(dir,
                      "\xEF\xBB\xBF; written by hand\r\n"
                      "Stray=before any section\r\n"
                      "[Environment]\r\nWebURL = srv.example ; the server\r\nModuFili=TRUE\r\n"
                      "[Link]\nConnectTimeoutMs=2500\nCallTimeoutMs=\nTls=1\nCaFile=certs/ca.pem\n"
                      "[CodePicture0]\nEditMask=\"99.99.999;0; \"\nLevels=2, 2 ,3\n"
                      "[Database]\nDriver=QIBASE\nName=pratos.fdb\nDialect=sql_ib\n"
                      "ConnectOptions=\"ISC_DPB_LC_CTYPE=UTF8;ISC_DPB_SQL_ROLE_NAME=leitor\"\n"
                      "User=\"Jo\\\"s\\xe9\"\n"
                      "[Reports]\nDirectory=relatorios\n"
                      "[Elsewhere]\nAnything=kept out\n");
    const HostEnvironment env = HostEnvironment::fromFile(path);
    EXPECT_EQ(env.configFile, path);
    EXPECT_EQ(env.webUrl, QStringLiteral("srv.example"));
    // The file has no WebPort, so this is the default.
    EXPECT_EQ(env.webPort, 9010);
    // Booleans are read without regard to case here (TRUE), and Tls=1 below counts as true as
    // well.
    EXPECT_TRUE(env.moduFili);
    EXPECT_EQ(env.connectTimeoutMs, 2500);
    EXPECT_EQ(env.callTimeoutMs, 30000);  // empty: the default
    EXPECT_TRUE(env.linkTls);
    // A relative path is resolved against the directory of the settings file, not the working
    // directory of the process. The database name and the report directory follow the same rule.
    EXPECT_EQ(env.linkCaFile, QDir(dir.path()).filePath(QStringLiteral("certs/ca.pem")));
    ASSERT_EQ(env.pictures.size(), 1);
    // The quotes keep the semicolons and the trailing blank in the value; outside quotes, as in
    // WebURL above, a semicolon after a blank starts a comment.
    EXPECT_EQ(env.pictures[0].editMask, QStringLiteral("99.99.999;0; "));
    EXPECT_EQ(env.pictures[0].levelLengths, (QVector<int>{2, 2, 3}));
    EXPECT_EQ(env.database.driver, QStringLiteral("QIBASE"));
    EXPECT_EQ(env.database.name, QDir(dir.path()).filePath(QStringLiteral("pratos.fdb")));
    EXPECT_EQ(env.database.dialect, QStringLiteral("sql_ib"));
    EXPECT_EQ(env.database.connectOptions,
              QStringLiteral("ISC_DPB_LC_CTYPE=UTF8;ISC_DPB_SQL_ROLE_NAME=leitor"));
    // In the file the quoted value holds a backslash before the inner quote and a hexadecimal
    // escape, and both are decoded: \xe9 becomes the one character U+00E9.
    EXPECT_EQ(env.database.user, QStringLiteral("Jo\"s\u00e9"));
    EXPECT_EQ(env.reportDirectory, QDir(dir.path()).filePath(QStringLiteral("relatorios")));
}

// A file that is not a settings file, a key its section does not have, a value of the wrong
// form: refused, naming the file, the line and the key.
TEST(Environment, RefusesABadSettingsFileNamingTheLineAndTheKey) {
    struct Case {
        const char* name;
        // A byte array and not a C string, because two of the cases contain zero bytes. They pass
        // an explicit length, as a plain conversion would stop at the first zero.
        QByteArray text;
        QString reason;  // after "O arquivo de configuração 'PATH'"
    };
    const Case cases[] = {
        {"empty", "", QStringLiteral(" está vazio.")},
        {"blank and comments only", "\n  \n; nothing\n# at all\n", QStringLiteral(" está vazio.")},
        {"binary", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16),
         QStringLiteral(", linha 1: não é texto UTF-8.")},
        {"a control character", QByteArray("[Link]\nCallTimeoutMs=10\0\n", 26),
         QStringLiteral(", linha 2: tem um caractere de controle (U+0000).")},
        {"not key=value", "[Link]\n\nCallTimeoutMs 500\n",
         QStringLiteral(", linha 3: não é seção, chave=valor nem comentário.")},
        {"section not closed", "[Link\nTls=true\n",
         QStringLiteral(", linha 1: não é seção, chave=valor nem comentário.")},
        {"quote left open", "[CodePicture0]\nEditMask=\"9999;0; \n",
         QStringLiteral(", linha 2: as aspas do valor de EditMask não foram fechadas.")},
        {"unknown key", "[Link]\nTls=false\nCallTimeout=500\n",
         QStringLiteral(", linha 3: a chave CallTimeout não existe na seção [Link].")},
        {"a key in another case", "[Environment]\nwebport=9010\n",
         QStringLiteral(", linha 2: a chave webport não existe na seção [Environment].")},
        {"timeout not a number", "[Link]\nCallTimeoutMs=abc\n",
         QStringLiteral(", linha 2: CallTimeoutMs=abc em [Link] deveria ser um número inteiro "
                        "de milissegundos (0 ou vazio: o padrão).")},
        {"negative timeout", "[Link]\nConnectTimeoutMs=-5\n",
         QStringLiteral(", linha 2: ConnectTimeoutMs=-5 em [Link] deveria ser um número inteiro "
                        "de milissegundos (0 ou vazio: o padrão).")},
        {"port out of range", "[Environment]\nWebPort=70000\n",
         QStringLiteral(", linha 2: WebPort=70000 em [Environment] deveria ser um número de "
                        "porta de 1 a 65535.")},
        {"not a Boolean", "[Environment]\nModuFili=sim\n",
         QStringLiteral(", linha 2: ModuFili=sim em [Environment] deveria ser true ou false.")},
        {"levels not numbers", "[CodePicture0]\nLevels=2,x,3\n",
         QStringLiteral(", linha 2: Levels=2,x,3 em [CodePicture0] deveria ser números "
                        "inteiros maiores que zero separados por vírgulas.")},
        {"unknown dialect", "[Database]\nName=a.sqlite\nDialect=SQL_DB2\n",
         QStringLiteral(", linha 3: Dialect=SQL_DB2 em [Database] deveria ser SQL, SQL_ORACLE, "
                        "SQL_MSSQL ou SQL_IB.")},
        {"database port not a number", "[Database]\nPort=cinco\n",
         QStringLiteral(", linha 2: Port=cinco em [Database] deveria ser um número de porta de "
                        "1 a 65535 (0 ou vazio: o padrão).")},
        {"database port out of range", "[Database]\nPort=65536\n",
         QStringLiteral(", linha 2: Port=65536 em [Database] deveria ser um número de porta de "
                        "1 a 65535 (0 ou vazio: o padrão).")},
    };
    // One directory serves all the cases, since each write replaces the previous file.
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = writeSettings(dir, c.text);
        try {
            HostEnvironment::fromFile(path);
            // A non-fatal failure, so the remaining cases still run when one file is wrongly
            // accepted.
            ADD_FAILURE() << "accepted";
        } catch (const SettingsError& e) {
            // The whole message is compared, not a part of it, so any change of wording in the
            // reader has to be repeated in the table above.
            EXPECT_EQ(e.message(), QStringLiteral("O arquivo de configuração '") + path +
                                       QLatin1Char('\'') + c.reason);
        }
    }
}
