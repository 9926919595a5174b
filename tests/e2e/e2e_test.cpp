// End to end: the package loaded as the host loads it, its screen driven by the controls' names
// against the demo's application server and database.

#include "demo.h"
#include "host/core/env.h"
#include "host/db/dbgeral.h"
#include "screen_driver.h"
#include "support/qt_printers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>
#include <QWidget>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <memory>
#include <optional>

namespace {

// One demo (server, database, settings) for the whole suite.
class EndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new QTemporaryDir();
        qputenv("PLA90100_DEMO_DIR", folder->filePath(QStringLiteral("demo")).toLocal8Bit());
        demoSession = new demo::DemoSession();
        qputenv("PLA90100_CONFIG", demoSession->configFile().toLocal8Bit());
        setHostEnvironment(HostEnvironment::fromDefaultSources());
    }
    static void TearDownTestSuite() {
        dtmDBGeral::setInstance(nullptr);
        delete demoSession;
        delete folder;
        resetHostEnvironment();
    }

    void SetUp() override {
        const QByteArray path =
            (QCoreApplication::applicationDirPath() + QStringLiteral("/libPKG_PLA90100.so"))
                .toLocal8Bit();
        package = dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(package, nullptr) << dlerror();
        iniProc = reinterpret_cast<void (*)()>(dlsym(package, "IniProc"));
        ASSERT_NE(iniProc, nullptr);
    }
    void TearDown() override {
        if (package != nullptr) {
            EXPECT_EQ(dlclose(package), 0);
        }
    }

    // Opens the screen through IniProc and drives it with the choices; stNrLista after the run.
    batch::Outcome run(const batch::Choices& choices, QString* listNumber = nullptr) {
        batch::Session session(choices);
        std::optional<batch::Outcome> outcome;
        QTimer::singleShot(0, [&] {
            QWidget* screen = batch::findScreen();
            outcome = session.drive(screen);
            if (screen != nullptr) {
                if (listNumber != nullptr) {
                    *listNumber = screen->property("stNrLista").toString();
                }
                screen->close();
            }
        });
        iniProc();
        if (!outcome) {
            return {batch::Outcome::Failed, session.errors().join(QLatin1Char('\n'))};
        }
        return *outcome;
    }

    // Rows of a query on the demo database, each as its values joined by "|".
    static QStringList demoRows(const QString& sql) {
        QStringList rows;
        const QString name = QUuid::createUuid().toString();
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(demoSession->databaseFile());
            EXPECT_TRUE(db.open());
            QSqlQuery query(db);
            EXPECT_TRUE(query.exec(sql)) << query.lastError().text().toStdString();
            while (query.next()) {
                QStringList values;
                for (int i = 0; i < query.record().count(); ++i) {
                    values << query.value(i).toString();
                }
                rows << values.join(QLatin1Char('|'));
            }
        }
        QSqlDatabase::removeDatabase(name);
        return rows;
    }

    static inline QTemporaryDir* folder = nullptr;
    static inline demo::DemoSession* demoSession = nullptr;
    void* package = nullptr;
    void (*iniProc)() = nullptr;
};

// Splits one CSV line (RFC 4180 quoting).
QStringList csvFields(const QString& line) {
    QStringList fields;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted) {
            if (c == QLatin1Char('"') && i + 1 < line.size() && line[i + 1] == QLatin1Char('"')) {
                field += c;
                ++i;
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            fields << field;
            field.clear();
        } else {
            field += c;
        }
    }
    fields << field;
    return fields;
}

TEST_F(EndToEnd, SavedReportsHoldTheChosenRowsAndNoListIsLeft) {
    QTemporaryDir out;
    batch::Choices restricted;
    restricted.group = QStringLiteral("1");
    restricted.branches = QStringList{QStringLiteral("0001"), QStringLiteral("0002")};
    restricted.services = QStringList{QStringLiteral("0001002")};
    restricted.from = QStringLiteral("0101001");
    restricted.to = QStringLiteral("0201001");
    restricted.output = out.filePath(QStringLiteral("pratos.csv"));
    QString listNumber;
    const batch::Outcome saved = run(restricted, &listNumber);
    ASSERT_EQ(saved.kind, batch::Outcome::Saved) << saved.message.toStdString();
    EXPECT_FALSE(listNumber.isEmpty());  // a list was made for the run

    QFile csv(restricted.output);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    QStringList lines =
        QString::fromUtf8(csv.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    const QStringList header = csvFields(lines.takeFirst());
    const auto column = [&header](const char* name) {
        return header.indexOf(QString::fromLatin1(name));
    };
    QStringList got;
    QSet<QString> origins;
    for (const QString& line : lines) {
        const QStringList f = csvFields(line);
        got << QStringList{f[column("CDPRATO")], f[column("CDPRATOEQUI")], f[column("CDFILIAL")],
                           f[column("CDSERVFILI")]}
                   .join(QLatin1Char('|'));
        origins.insert(f[column("NMORIGEM")]);
    }
    // The same choice asked of the demo data directly. The list holds branch and service pairs,
    // so only branch 0001, which has a chosen service, shows its own rows.
    QStringList expected = demoRows(QStringLiteral(
        "SELECT CDPRATO, CDPRATOEQUI, COALESCE(CDFILIAL, '-'), COALESCE(CDSERVFILI, '-') "
        "FROM PRATOEQUI WHERE CDPRATO BETWEEN '0101001' AND '0201001' AND ("
        " IDORIGEM = 'P' OR (IDORIGEM = 'F' AND CDFILIAL = '0001')"
        " OR (IDORIGEM = 'S' AND CDFILIAL = '0001' AND CDSERVFILI = '002'))"));
    got.sort();
    expected.sort();
    EXPECT_EQ(got, expected);
    EXPECT_EQ(origins, (QSet<QString>{QStringLiteral("Padrão"), QStringLiteral("Local"),
                                      QStringLiteral("Por Serviço")}));

    // The same instance again, everything and the standard origin only, as PDF.
    batch::Choices everything;
    everything.from = QStringLiteral("0101001");
    everything.to = QStringLiteral("0201001");
    everything.origins = QStringLiteral("P");
    everything.output = out.filePath(QStringLiteral("pratos.pdf"));
    const batch::Outcome pdf = run(everything);
    ASSERT_EQ(pdf.kind, batch::Outcome::Saved) << pdf.message.toStdString();
    QProcess text;
    text.start(QStringLiteral("pdftotext"), {everything.output, QStringLiteral("-")});
    ASSERT_TRUE(text.waitForFinished(30000));
    const QString pages = QString::fromUtf8(text.readAllStandardOutput());
    EXPECT_TRUE(pages.contains(QStringLiteral("Relatório de Pratos Equivalentes")));
    EXPECT_TRUE(pages.contains(QStringLiteral("Sopa de Legumes")));
    EXPECT_FALSE(pages.contains(QStringLiteral("Por Serviço")));

    EXPECT_EQ(demoRows(QStringLiteral("SELECT COUNT(*) FROM SELLISTA")),
              QStringList{QStringLiteral("0")});
    EXPECT_EQ(demoRows(QStringLiteral("SELECT COUNT(*) FROM SELLISTAITEM")),
              QStringList{QStringLiteral("0")});
}

TEST_F(EndToEnd, ARefusedChoiceSavesNothing) {
    QTemporaryDir out;
    batch::Choices choices;
    choices.from = QStringLiteral("0101001");
    choices.to = QStringLiteral("9999999");
    choices.output = out.filePath(QStringLiteral("pratos.csv"));
    const batch::Outcome refused = run(choices);
    EXPECT_EQ(refused.kind, batch::Outcome::Refused);
    EXPECT_EQ(refused.message, QStringLiteral("Prato não cadastrado."));
    EXPECT_FALSE(QFile::exists(choices.output));
}

}  // namespace
