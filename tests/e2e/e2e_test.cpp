// End to end: the package loaded as the host loads it, its screen driven by the controls' names
// against the application server and a database with the demo rows, once per database engine.
// The batch front end runs the same road from a settings file.

#include "host/data/dbgeral.h"
#include "host/data/env.h"
#include "host/data/hostcontext.h"
#include "screen_driver.h"
#include "sites.h"
#include "support/engines.h"
#include "support/qt_printers.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QSet>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <future>
#include <thread>

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

namespace {

using e2e::Site;
using testsupport::TestEngine;

// Splits one CSV line (";" separated, RFC 4180 quoting).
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
        } else if (c == QLatin1Char(';')) {
            fields << field;
            field.clear();
        } else {
            field += c;
        }
    }
    fields << field;
    // A code written as ="0101001" is the text a spreadsheet shows.
    for (QString& f : fields) {
        if (f.startsWith(QLatin1String("=\"")) && f.endsWith(QLatin1Char('"')) && f.size() >= 3) {
            f = f.mid(2, f.size() - 3);
        }
    }
    return fields;
}

// The rows of a saved CSV as "CDPRATO|CDPRATOEQUI|CDFILIAL|CDSERVFILI", sorted, and the origin
// names it shows.
struct SavedRows {
    QStringList keys;
    QSet<QString> origins;
    QMap<QString, QString> choice;  // the header block: label to value
};

SavedRows readCsv(const QString& file) {
    SavedRows saved;
    QFile csv(file);
    if (!csv.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << file.toStdString();
        return saved;
    }
    const QByteArray bytes = csv.readAll();
    if (!bytes.startsWith("\xEF\xBB\xBF")) {
        ADD_FAILURE() << file.toStdString() << " has no byte order mark";
    }
    const QString text = QString::fromUtf8(bytes.mid(3));
    // Title, date, the header block, a blank line, the headings, the rows, a blank line, the
    // counts.
    QStringList lines = text.split(QStringLiteral("\r\n"));
    if (lines.size() < 5) {
        ADD_FAILURE() << file.toStdString() << " is too short";
        return saved;
    }
    lines.removeFirst();
    lines.removeFirst();
    while (!lines.isEmpty() && !lines.first().isEmpty()) {
        const QStringList f = csvFields(lines.takeFirst());
        saved.choice.insert(f.value(0), f.value(1));
    }
    if (lines.isEmpty()) {
        ADD_FAILURE() << file.toStdString() << " has no headings";
        return saved;
    }
    lines.removeFirst();
    const QStringList header = csvFields(lines.takeFirst());
    const qsizetype end = lines.indexOf(QString());
    lines = lines.mid(0, end);
    const QList<qsizetype> columns{
        header.indexOf(QStringLiteral("Prato principal")), header.indexOf(QStringLiteral("Código")),
        header.indexOf(QStringLiteral("Filial")), header.indexOf(QStringLiteral("Serv."))};
    const qsizetype origin = header.indexOf(QStringLiteral("Origem"));
    if (columns.contains(-1) || origin < 0) {
        ADD_FAILURE() << "unexpected header: " << header.join(QLatin1Char(';')).toStdString();
        return saved;
    }
    for (const QString& line : lines) {
        const QStringList f = csvFields(line);
        if (f.size() != header.size()) {
            ADD_FAILURE() << "short row: " << line.toStdString();
            continue;
        }
        QStringList key;
        for (qsizetype c : columns) {
            key << f[c];
        }
        saved.keys << key.join(QLatin1Char('|'));
        saved.origins.insert(f[origin]);
    }
    saved.keys.sort();
    return saved;
}

// The equivalences of the dishes from `from` to `to` that `condition` keeps, asked of the
// database directly, in the form of SavedRows::keys. The codes are the test's own.
QStringList expectedRows(const Site& site, const QString& condition,
                         const QString& from = QStringLiteral("0101001"),
                         const QString& to = QStringLiteral("0201001")) {
    QStringList rows =
        site.rows(QStringLiteral("SELECT CDPRATO, CDPRATOEQUI, COALESCE(CDFILIAL, '-'), "
                                 "COALESCE(CDSERVFILI, '-') FROM PRATOEQUI "
                                 "WHERE CDPRATO BETWEEN '%1' AND '%2' AND (%3)")
                      .arg(from, to, condition));
    rows.sort();
    return rows;
}

const QString kAllOrigins = QStringLiteral("IDORIGEM IN ('P', 'F', 'S')");
// Branch 0001 with its service 002: the list holds branch and service pairs, so branch 0002,
// chosen without a service, shows no rows of its own.
const QString kBranchOneServiceTwo = QStringLiteral(
    "IDORIGEM = 'P' OR (IDORIGEM = 'F' AND CDFILIAL = '0001')"
    " OR (IDORIGEM = 'S' AND CDFILIAL = '0001' AND CDSERVFILI = '002')");

// Every branch of group 1 with all its services.
const QString kGroupOne = QStringLiteral(
    "IDORIGEM = 'P' OR (IDORIGEM IN ('F', 'S') AND EXISTS (SELECT 1 FROM GRUPFILIFILIAL G"
    " JOIN FILISERV S ON S.CDFILIAL = G.CDFILIAL WHERE G.CDGRUPFILI = '0000000001'"
    " AND G.CDFILIAL = PRATOEQUI.CDFILIAL"
    " AND (PRATOEQUI.CDSERVFILI IS NULL OR S.CDSERVFILI = PRATOEQUI.CDSERVFILI)))");

void expectNoListLeft(const Site& site) {
    EXPECT_EQ(site.rows(QStringLiteral("SELECT COUNT(*) FROM SELLISTA")),
              QStringList{QStringLiteral("0")});
    EXPECT_EQ(site.rows(QStringLiteral("SELECT COUNT(*) FROM SELLISTAITEM")),
              QStringList{QStringLiteral("0")});
}

// One site per engine for the whole suite; the host's environment and database module follow
// the site of the running test.
class EndToEnd : public ::testing::TestWithParam<TestEngine> {
protected:
    static void TearDownTestSuite() {
        host::HostContext::current().setDatabase(nullptr);
        sites.clear();
    }

    void SetUp() override {
        // SQLite: the embedded demo, as a user starts it; an engine with a server: a site on it.
        if (GetParam().engine == sql::Engine::SQLite) {
            ASSERT_NO_FATAL_FAILURE(open([] { return Site::demo(); }));
        } else {
            ASSERT_NO_FATAL_FAILURE(open([] { return Site::onServer(GetParam()); }));
        }
        if (IsSkipped()) {
            return;
        }
        ASSERT_NE(site, nullptr);
        qputenv("PLA90100_CONFIG", site->configFile().toLocal8Bit());
        // The module is opened again from this site's settings.
        host::HostContext::current().setEnvironment(HostEnvironment::fromDefaultSources());
        ASSERT_NO_FATAL_FAILURE(load());
    }
    void TearDown() override {
        unload();
        // The module's connection belongs to this site; the next test may run on another.
        host::HostContext::current().setDatabase(nullptr);
    }

    void load() {
        const QByteArray path =
            (QCoreApplication::applicationDirPath() + QStringLiteral("/libPKG_PLA90100.so"))
                .toLocal8Bit();
        package = dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(package, nullptr) << dlerror();
        iniProc = reinterpret_cast<void (*)()>(dlsym(package, "IniProc"));
        ASSERT_NE(iniProc, nullptr);
    }
    void unload() {
        if (package != nullptr) {
            EXPECT_EQ(dlclose(package), 0);
            package = nullptr;
            iniProc = nullptr;
        }
    }
    // A new screen instance: the package unloaded and loaded again.
    void reload() {
        unload();
        load();
    }

    template <typename Make>
    void open(Make make) {
        std::unique_ptr<Site>& slot = sites[GetParam().name];
        if (!slot) {
            try {
                slot = make();
            } catch (const std::exception& e) {
                FAIL() << e.what();
            }
        }
        site = slot.get();
    }

    // Opens the screen through IniProc and drives it with the choices; stNrLista after the run.
    batch::Outcome run(const batch::Choices& choices, QString* listNumber = nullptr) {
        batch::Session session(choices);
        std::optional<batch::Outcome> outcome;
        // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks): Qt owns the slot object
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

    static inline std::map<std::string, std::unique_ptr<Site>> sites;
    Site* site = nullptr;
    void* package = nullptr;
    void (*iniProc)() = nullptr;
};

TEST_P(EndToEnd, SavedReportsHoldTheChosenRowsAndNoListIsLeft) {
    QTemporaryDir out;
    batch::Choices everything;
    everything.from = QStringLiteral("0101001");
    everything.to = QStringLiteral("0201001");
    batch::Choices restricted = everything;
    restricted.group = QStringLiteral("1");
    restricted.branches = QStringList{QStringLiteral("0001"), QStringLiteral("0002")};
    restricted.services = QStringList{QStringLiteral("0001002")};
    batch::Choices group = everything;
    group.group = QStringLiteral("1");

    // One screen instance through all of them, as a person would run it.
    struct Case {
        const char* name;
        batch::Choices choices;
        QString condition;  // the rows expected
        bool makesList;
        // "Filiais" of the header block when branches are chosen: those the stored list holds
        // (the branches of the chosen services), as the report reads them.
        QString branchWords;
    };
    const Case cases[] = {
        {"nothing restricted", everything, kAllOrigins, false, {}},
        {"group, branches and services", restricted, kBranchOneServiceTwo, true,
         site->rows(QStringLiteral("SELECT CDFILIAL || ' - ' || NMFILIAL FROM FILIAL "
                                   "WHERE CDFILIAL = '0001'"))
             .join(QStringLiteral(", "))},
        {"group only", group, kGroupOne, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        batch::Choices choices = c.choices;
        choices.output = out.filePath(QString::fromLatin1(c.name) + QStringLiteral(".csv"));
        QString listNumber;
        const batch::Outcome saved = run(choices, &listNumber);
        ASSERT_EQ(saved.kind, batch::Outcome::Saved) << saved.message.toStdString();
        EXPECT_EQ(!listNumber.isEmpty(), c.makesList) << listNumber.toStdString();

        const SavedRows got = readCsv(choices.output);
        const QStringList expected = expectedRows(*site, c.condition);
        EXPECT_FALSE(expected.isEmpty());
        EXPECT_EQ(got.keys, expected);
        EXPECT_EQ(got.origins, (QSet<QString>{QStringLiteral("Padrão"), QStringLiteral("Local"),
                                              QStringLiteral("Por Serviço")}));
        EXPECT_EQ(got.choice.value(QStringLiteral("Origens")),
                  QStringLiteral("Padrão, Local, Por Serviço"));
        EXPECT_EQ(got.choice.value(QStringLiteral("Pratos principais")).left(7),
                  QStringLiteral("0101001"));
        // Branches and services in words, from the list the run stored.
        EXPECT_EQ(got.choice.value(QStringLiteral("Filiais")),
                  !c.choices.branches ? QStringLiteral("Todas") : c.branchWords)
            << got.choice.value(QStringLiteral("Filiais")).toStdString();
        EXPECT_EQ(got.choice.value(QStringLiteral("Serviços")).section(QLatin1Char(' '), 0, 0),
                  !c.choices.services ? QStringLiteral("Todos") : QStringLiteral("0001/002"));
        EXPECT_EQ(
            got.choice.value(QStringLiteral("Agrupamento de filiais")).left(10),
            c.choices.group.isEmpty() ? QStringLiteral("Nenhum") : QStringLiteral("0000000001"));
        expectNoListLeft(*site);
    }

    // The standard origin only, as PDF.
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
    expectNoListLeft(*site);
}

// A typed dish code is looked up among the dishes of every branch and those of the chosen ones.
// Each case on a new screen: a refused code keeps the focus in its edit, and on the next showing
// leaving that edit would check the old code again.
TEST_P(EndToEnd, DishCodesAreCheckedAgainstTheChosenBranches) {
    QTemporaryDir out;
    const auto choose = [](const char* branch, const char* from, const char* to) {
        batch::Choices choices;
        if (branch != nullptr) {
            choices.group = QStringLiteral("1");
            choices.branches = QStringList{QString::fromLatin1(branch)};
        }
        choices.from = QString::fromLatin1(from);
        choices.to = QString::fromLatin1(to);
        return choices;
    };
    struct Case {
        const char* name;
        batch::Choices choices;
        QString refusal;    // empty: saved
        QString condition;  // the rows expected when saved
    };
    const QString notFound = QStringLiteral("Prato não cadastrado.");
    const Case cases[] = {
        {"unknown code", choose(nullptr, "0101001", "9999999"), notFound, QString()},
        {"dish of a branch not chosen", choose("0001", "0102002", "0201001"), notFound, QString()},
        {"dish of the chosen branch", choose("0004", "0104002", "0201001"), QString(),
         QStringLiteral("IDORIGEM = 'P' OR CDFILIAL = '0004'")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        batch::Choices choices = c.choices;
        choices.output = out.filePath(QString::fromLatin1(c.name) + QStringLiteral(".csv"));
        ASSERT_NO_FATAL_FAILURE(reload());
        const batch::Outcome outcome = run(choices);
        if (!c.refusal.isEmpty()) {
            EXPECT_EQ(outcome.kind, batch::Outcome::Refused);
            EXPECT_EQ(outcome.message, c.refusal);
            EXPECT_FALSE(QFile::exists(choices.output));
            continue;
        }
        ASSERT_EQ(outcome.kind, batch::Outcome::Saved) << outcome.message.toStdString();
        const QStringList expected = expectedRows(*site, c.condition, choices.from, choices.to);
        EXPECT_FALSE(expected.isEmpty());
        EXPECT_EQ(readCsv(choices.output).keys, expected);
    }
    expectNoListLeft(*site);
}

// The batch front end as a scheduler runs it, on the site's settings file.
TEST_P(EndToEnd, BatchFrontEndSavesFromTheSettingsFile) {
    QTemporaryDir out;
    const QString output = out.filePath(QStringLiteral("pratos.csv"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), out.path());  // keeps Qt's warning off stderr
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/pla90100-report"),
                  {QStringLiteral("--config"), site->configFile(), QStringLiteral("--group"),
                   QStringLiteral("1"), QStringLiteral("--branches"), QStringLiteral("0001"),
                   QStringLiteral("--services"), QStringLiteral("0001002"),
                   QStringLiteral("--from"), QStringLiteral("0101001"), QStringLiteral("--to"),
                   QStringLiteral("0201001"), QStringLiteral("--output"), output});
    ASSERT_TRUE(process.waitForFinished(120000)) << process.errorString().toStdString();
    const QString err = QString::fromUtf8(process.readAllStandardError());
    ASSERT_EQ(process.exitCode(), 0) << err.toStdString();
    EXPECT_EQ(err, QString());
    EXPECT_EQ(readCsv(output).keys, expectedRows(*site, kBranchOneServiceTwo));
    expectNoListLeft(*site);
}

// Between the batch front end and the server: answers InsFiliServLista with an object, as a
// broken server might, and passes every other line on.
class OddListNumberProxy {
public:
    explicit OddListNumberProxy(quint16 serverPort) {
        std::promise<quint16> listening;
        auto port = listening.get_future();
        m_thread = std::thread([this, serverPort, &listening] { run(serverPort, listening); });
        m_port = port.get();
    }
    ~OddListNumberProxy() { m_thread.join(); }
    quint16 port() const { return m_port; }
    int intercepted() const { return m_intercepted; }

private:
    void run(quint16 serverPort, std::promise<quint16>& listening) {
        QTcpServer listener;
        listener.listen(QHostAddress::LocalHost, 0);
        listening.set_value(listener.serverPort());
        if (!listener.waitForNewConnection(120000)) {
            return;
        }
        std::unique_ptr<QTcpSocket> client(listener.nextPendingConnection());
        QTcpSocket server;
        server.connectToHost(QHostAddress::LocalHost, serverPort);
        if (!server.waitForConnected(20000)) {
            return;
        }
        for (;;) {
            while (!client->canReadLine()) {
                if (!client->waitForReadyRead(120000)) {
                    return;  // the batch closed the connection
                }
            }
            const QByteArray line = client->readLine();
            const QJsonObject request = QJsonDocument::fromJson(line).object();
            if (request.value(QStringLiteral("method"))
                    .toString()
                    .endsWith(QStringLiteral(".InsFiliServLista"))) {
                ++m_intercepted;
                client->write(R"({"jsonrpc":"2.0","id":)" +
                              QByteArray::number(request.value(QStringLiteral("id")).toInteger()) +
                              R"(,"result":{"value":{"a":1},"params":)" +
                              QJsonDocument(request.value(QStringLiteral("params")).toArray())
                                  .toJson(QJsonDocument::Compact) +
                              "}}\n");
            } else {
                server.write(line);
                while (!server.canReadLine()) {
                    if (!server.waitForReadyRead(60000)) {
                        return;
                    }
                }
                client->write(server.readLine());
            }
            client->waitForBytesWritten(20000);
        }
    }

    std::thread m_thread;
    quint16 m_port = 0;
    std::atomic<int> m_intercepted{0};
};

// The failure's text is the package's own; it is printed after the package is unloaded.
TEST_P(EndToEnd, BatchFrontEndReportsAnOddListNumberAndEndsCleanly) {
    QTemporaryDir out;
    QSettings original(site->configFile(), QSettings::IniFormat);
    OddListNumberProxy proxy(
        static_cast<quint16>(original.value(QStringLiteral("Environment/WebPort")).toUInt()));
    const QString config = out.filePath(QStringLiteral("proxied.ini"));
    {
        QSettings copy(config, QSettings::IniFormat);
        for (const QString& key : original.allKeys()) {
            copy.setValue(key, original.value(key));
        }
        copy.setValue(QStringLiteral("Environment/WebPort"), proxy.port());
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), out.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(
        QCoreApplication::applicationDirPath() + QStringLiteral("/pla90100-report"),
        {QStringLiteral("--config"), config, QStringLiteral("--group"), QStringLiteral("1"),
         QStringLiteral("--branches"), QStringLiteral("0001"), QStringLiteral("--services"),
         QStringLiteral("0001002"), QStringLiteral("--from"), QStringLiteral("0101001"),
         QStringLiteral("--to"), QStringLiteral("0201001"), QStringLiteral("--output"),
         out.filePath(QStringLiteral("pratos.csv"))});
    ASSERT_TRUE(process.waitForFinished(120000)) << process.errorString().toStdString();
    const QString err = QString::fromUtf8(process.readAllStandardError());
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << err.toStdString();
    EXPECT_NE(process.exitCode(), 0);
    EXPECT_EQ(proxy.intercepted(), 1);
    // What could not be done, in words; the method is for the log, not for stderr.
    EXPECT_TRUE(
        err.contains(QStringLiteral("A lista de seleção do relatório não pôde ser criada: "
                                    "a resposta do servidor de aplicação não é um número "
                                    "de lista.")))
        << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("InsFiliServLista"))) << err.toStdString();
    EXPECT_FALSE(QFile::exists(out.filePath(QStringLiteral("pratos.csv"))));
    expectNoListLeft(*site);
}

INSTANTIATE_TEST_SUITE_P(Engines, EndToEnd, ::testing::ValuesIn(testsupport::serverEngines()),
                         testsupport::EngineName());

}  // namespace
