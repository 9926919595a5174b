// The batch front end as a script runs it: exit status, messages and the saved file.

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(BatchFrontEnd, ExitStatusAndMessages) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PLA90100_DEMO_DIR"), dir.filePath(QStringLiteral("demo")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());  // keeps Qt's warning off stderr
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const QString program =
        QCoreApplication::applicationDirPath() + QStringLiteral("/pla90100-report");
    const QStringList dishes{QStringLiteral("--from"), QStringLiteral("0101001"),
                             QStringLiteral("--to"), QStringLiteral("0201001")};

    struct Case {
        const char* name;
        QStringList args;
        const char* output;  // under dir
        int status;
        QString stderrText;  // exact
        QString stderrPart;  // or a part of it
    };
    const Case cases[] = {
        {"saved",
         QStringList{QStringLiteral("--demo"), QStringLiteral("--group"), QStringLiteral("1"),
                     QStringLiteral("--branches"), QStringLiteral("0001")} +
             dishes,
         "saved.csv", 0, QString(), QString()},
        {"unknown group",
         QStringList{QStringLiteral("--demo"), QStringLiteral("--group"), QStringLiteral("9")} +
             dishes,
         "group.csv", 2, QStringLiteral("Agrupamento de filiais não cadastrado.\n"), QString()},
        {"no origin",
         QStringList{QStringLiteral("--demo"), QStringLiteral("--origins"), QString()} + dishes,
         "origins.csv", 2, QStringLiteral("Opção de origem deve ser informada.\n"), QString()},
        {"branch not offered",
         QStringList{QStringLiteral("--demo"), QStringLiteral("--group"), QStringLiteral("1"),
                     QStringLiteral("--branches"), QStringLiteral("0001,0099")} +
             dishes,
         "branch.csv", 2, QString(), QStringLiteral("branch 0099 is not offered")},
        {"no final dish",
         {QStringLiteral("--demo"), QStringLiteral("--from"), QStringLiteral("0101001")},
         "dish.csv",
         2,
         QStringLiteral("Prato deve ser informado.\n"),
         QString()},
        {"unknown ending", QStringList{QStringLiteral("--demo")} + dishes, "report.txt", 1,
         QString(),
         QStringLiteral(
             "pla90100-report: O relatório só pode ser salvo como PDF, CSV, HTML ou XLSX")},
        {"no output", QStringList{QStringLiteral("--demo")} + dishes, nullptr, 1,
         QStringLiteral("pla90100-report: --output FILE is required\n"), QString()},
        {"bad origin letter",
         QStringList{QStringLiteral("--demo"), QStringLiteral("--origins"), QStringLiteral("PX")} +
             dishes,
         "letters.csv", 1,
         QStringLiteral("pla90100-report: --origins takes only the letters P, F and S\n"),
         QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList args = c.args;
        QString output;
        if (c.output != nullptr) {
            output = dir.filePath(QString::fromLatin1(c.output));
            args << QStringLiteral("--output") << output;
        }
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(program, args);
        ASSERT_TRUE(process.waitForFinished(120000)) << process.errorString().toStdString();
        const QString err = QString::fromUtf8(process.readAllStandardError());
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), c.status) << err.toStdString();
        if (c.stderrPart.isEmpty()) {
            EXPECT_EQ(err, c.stderrText);
        } else {
            EXPECT_TRUE(err.contains(c.stderrPart)) << err.toStdString();
        }
        if (!output.isEmpty()) {
            EXPECT_EQ(QFile::exists(output), c.status == 0);
        }
    }
}

}  // namespace
