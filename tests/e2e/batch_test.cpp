// The batch front end as a script runs it: exit status, messages and the saved file.

#include "sites.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include <utility>

namespace {

// The batch front end's environment as cron and services give it: no display, no runtime
// folder (so no warning about it).
QProcessEnvironment batchEnvironment() {
    // Starts from the test's own environment, so whatever is set there reaches the program unless
    // a test removes or replaces it.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    // Qt's offscreen platform draws without a display server, so the program can start where no
    // screen exists.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

// Runs a table of command lines, one new process per row, and compares exit status, stderr and the
// presence of the output file. The rows share one environment and one temporary folder, so each
// row with an output uses a file name of its own.
TEST(BatchFrontEnd, ExitStatusAndMessages) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = batchEnvironment();
    env.insert(QStringLiteral("PLA90100_DEMO_DIR"), dir.filePath(QStringLiteral("demo")));
    // The "no settings" row expects the message that asks for --config or this variable. A value
    // inherited from the developer's shell would give that row a configuration.
    env.remove(QStringLiteral("PLA90100_CONFIG"));
    const QString program =
        QCoreApplication::applicationDirPath() + QStringLiteral("/pla90100-report");
    // The dish range that most rows append to their options. Rows about the range itself spell out
    // their own --from and --to.
    const QStringList dishes{QStringLiteral("--from"), QStringLiteral("0101001"),
                             QStringLiteral("--to"), QStringLiteral("0201001")};
    const QString refusedSettings = dir.filePath(QStringLiteral("refused.ini"));
    {
        QFile file(refusedSettings);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The bad value stands on the second line because the "settings refused" row expects
        // "linha 2" in the message. Adding a line above it changes that expected text.
        file.write("[Link]\nCallTimeoutMs=abc\n");
    }
    // Only the path is made, never the file: the "settings missing" row needs a name that cannot
    // be read.
    const QString missingSettings = dir.filePath(QStringLiteral("missing.ini"));

    struct Case {
        const char* name;
        QStringList args;
        // With nullptr no --output is passed, and the check for the saved file is left out too.
        const char* output;  // under dir
        int status;
        // Compared whenever stderrPart is empty, so a row that leaves both texts empty demands a
        // silent stderr. "saved" and "version" rely on this.
        QString stderrText;  // exact
        QString stderrPart;  // or a part of it
    };
    // The rows also pin which status belongs to which refusal. An empty --origins ends with 2,
    // while the unknown letters "PX" end with 1; a settings file with a bad value gives 2, a file
    // that cannot be read gives 1.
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
         "branch.csv", 2, QString(), QStringLiteral("filial 0099 não consta da lista de filiais")},
        {"no final dish",
         {QStringLiteral("--demo"), QStringLiteral("--from"), QStringLiteral("0101001")},
         "dish.csv",
         2,
         QStringLiteral("Prato deve ser informado.\n"),
         QString()},
        {"version", {QStringLiteral("--version")}, nullptr, 0, QString(), QString()},
        {"progress and summary",
         QStringList{QStringLiteral("--demo"), QStringLiteral("--progress")} + dishes,
         "progress.pdf", 0, QString(),
         QStringLiteral("pla90100-report: linhas: 19, páginas: 1, salvo em ")},
        {"unknown ending", QStringList{QStringLiteral("--demo")} + dishes, "report.txt", 1,
         QString(),
         QStringLiteral(
             "pla90100-report: O relatório só pode ser salvo como PDF, XLSX, CSV ou HTML")},
        {"no output", QStringList{QStringLiteral("--demo")} + dishes, nullptr, 1,
         QStringLiteral("pla90100-report: --output ARQUIVO é obrigatório\n"), QString()},
        {"dish code that is not a code",
         {QStringLiteral("--demo"), QStringLiteral("--from"), QStringLiteral("abc"),
          QStringLiteral("--to"), QStringLiteral("0201001")},
         "notacode.csv",
         2,
         QStringLiteral("pla90100-report: --from abc: não é um código de prato válido\n"),
         QString()},
        {"no settings", dishes, "nosettings.csv", 1,
         QStringLiteral("pla90100-report: falta a configuração: use --config ARQUIVO (ou defina "
                        "PLA90100_CONFIG) ou --demo\n"),
         QString()},
        // What came in an argument cannot clear the terminal: its control characters are shown
        // escaped.
        {"control characters of an argument",
         QStringList{QStringLiteral("--demo"), QStringLiteral("--group"), QStringLiteral("1"),
                     QStringLiteral("--branches"), QStringLiteral("\x1b[2J\a")} +
             dishes,
         "escape.csv", 2,
         QStringLiteral("pla90100-report: filial \\x1b[2J\\x07 não consta da lista de filiais\n"),
         QString()},
        {"settings refused", QStringList{QStringLiteral("--config"), refusedSettings} + dishes,
         "settings.csv", 2,
         QStringLiteral("pla90100-report: O arquivo de configuração '%1', linha 2: "
                        "CallTimeoutMs=abc em [Link] deveria ser um número inteiro de "
                        "milissegundos (0 ou vazio: o padrão).\n")
             .arg(refusedSettings),
         QString()},
        {"settings missing", QStringList{QStringLiteral("--config"), missingSettings} + dishes,
         "missing.csv", 1,
         QStringLiteral("pla90100-report: O arquivo de configuração '%1' não pode ser lido.\n")
             .arg(missingSettings),
         QString()},
        {"bad origin letter",
         QStringList{QStringLiteral("--demo"), QStringLiteral("--origins"), QStringLiteral("PX")} +
             dishes,
         "letters.csv", 1,
         QStringLiteral("pla90100-report: --origins aceita apenas as letras P, F e S\n"),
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
        // A program that does not start or finish within two minutes ends the whole test here, so
        // the remaining rows are not run.
        ASSERT_TRUE(process.waitForFinished(120000)) << process.errorString().toStdString();
        const QString err = QString::fromUtf8(process.readAllStandardError());
        // QProcess gives a meaningful exit code only after a normal exit, so this is checked along
        // with the status.
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), c.status) << err.toStdString();
        // A partial text is for messages whose remainder is not fixed in the table, such as the
        // path after "salvo em" in the progress row.
        if (c.stderrPart.isEmpty()) {
            EXPECT_EQ(err, c.stderrText);
        } else {
            EXPECT_TRUE(err.contains(c.stderrPart)) << err.toStdString();
        }
        if (!output.isEmpty()) {
            // Checks both directions: status 0 must leave the file, and any other status must
            // leave none. So "saved.csv" has to exist and "group.csv" must not.
            EXPECT_EQ(QFile::exists(output), c.status == 0);
        }
    }
}

// A file name that is not text in the encoding the program reads its arguments in is refused,
// never saved under another name.
TEST(BatchFrontEnd, AnOutputNameThatIsNotTextIsRefused) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcessEnvironment env = batchEnvironment();
    env.insert(QStringLiteral("PLA90100_DEMO_DIR"), dir.filePath(QStringLiteral("demo")));
    // The folder reaches the shell script as a variable, so its path needs no quoting inside the
    // script's text.
    env.insert(QStringLiteral("OUT"), dir.filePath(QStringLiteral("out")));
    // A folder for the output alone, beside the demo folder, so that the check at the end can
    // demand that it is empty.
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("out"))));
    // The shell gives the program the byte 0xFF, which QProcess's text arguments cannot carry.
    QProcess process;
    process.setProcessEnvironment(env);
    // The argument after the script becomes $0, and exec replaces the shell with that program, so
    // the exit code and stderr are the program's own. The C++ text \\377 reaches printf as \377,
    // the octal form of the byte 0xFF.
    process.start(QStringLiteral("/bin/sh"),
                  {QStringLiteral("-c"),
                   QStringLiteral("exec \"$0\" --demo --from 0101001 --to 0201001 --output "
                                  "\"$OUT/$(printf 'pratos\\377.csv')\""),
                   QCoreApplication::applicationDirPath() + QStringLiteral("/pla90100-report")});
    ASSERT_TRUE(process.waitForFinished(120000)) << process.errorString().toStdString();
    const QString err = QString::fromUtf8(process.readAllStandardError());
    EXPECT_EQ(process.exitCode(), 1) << err.toStdString();
    // The message shows the byte in escaped form, as the four characters \xff, so stderr itself
    // stays readable text.
    EXPECT_TRUE(err.startsWith(QStringLiteral("pla90100-report: --output: o nome de arquivo ")) &&
                err.contains(QStringLiteral("pratos\\xff.csv não é texto UTF-8")))
        << err.toStdString();
    // Looks at the whole folder, not at one name, because a file saved under an altered name would
    // also be wrong.
    EXPECT_TRUE(QDir(dir.filePath(QStringLiteral("out"))).isEmpty());
}

}  // namespace

namespace {

// Stands between the batch and its application server: passes every request on, except that
// it answers the deletion of a selection list with an application error, or with `odd`, an
// answer that is not the null the deletion gives.
class FailingRelease {
public:
    // Listens as soon as it is built. Its slots run on the thread that made it, and only while
    // that thread runs an event loop, which is why the batch has to be started through runBatch()
    // and not with a blocking wait.
    FailingRelease(QString host, int port, QByteArray odd = {})
        : m_host(std::move(host)), m_port(port), m_odd(std::move(odd)) {
        // No port is given, so the system picks a free one; port() tells which, for the settings
        // file.
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            // Takes all waiting connections, since several may have queued up by the time the slot
            // runs.
            while (QTcpSocket* client = m_server.nextPendingConnection()) {
                accept(client);
            }
        });
    }
    int port() const { return m_server.serverPort(); }
    // Counts the deletions that were kept from the server, whether answered with the error or with
    // the odd value.
    int refused = 0;

private:
    // Opens the client's own connection to the server and relays both ways.
    void accept(QTcpSocket* client) {
        // The upstream socket is a child of the client socket, so deleting the client after it
        // disconnects also closes and frees the connection to the server.
        auto* upstream = new QTcpSocket(client);
        upstream->connectToHost(m_host, static_cast<quint16>(m_port));
        // Answers go back as raw bytes in whatever pieces they arrive; only the requests have to
        // be read line by line.
        QObject::connect(upstream, &QTcpSocket::readyRead, client,
                         [client, upstream] { client->write(upstream->readAll()); });
        QObject::connect(client, &QTcpSocket::readyRead, client,
                         [this, client, upstream] { relayRequests(client, upstream); });
        QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
    }

    void relayRequests(QTcpSocket* client, QTcpSocket* upstream) {
        // A request is one JSON object on one line. A line that has arrived only in part stays in
        // the socket's buffer until the next readyRead brings the rest.
        while (client->canReadLine()) {
            const QByteArray line = client->readLine();
            const QJsonObject request = QJsonDocument::fromJson(line).object();
            // Compares only the end of the method name, so whatever stands before the last dot
            // does not matter.
            if (request.value(QStringLiteral("method"))
                    .toString()
                    .endsWith(QStringLiteral(".ProDelLista"))) {
                ++refused;
                client->write(m_odd.isEmpty() ? refusal(request) : oddAnswer(request));
            } else {
                // readLine() keeps the line break, so the server receives the request byte for
                // byte.
                upstream->write(line);
            }
        }
    }

    // The application error line that answers `request`.
    static QByteArray refusal(const QJsonObject& request) {
        const QJsonObject error{
            {QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
            {QStringLiteral("id"), request.value(QStringLiteral("id"))},
            {QStringLiteral("error"),
             QJsonObject{{QStringLiteral("code"), -32000},
                         {QStringLiteral("message"), QStringLiteral("banco indisponível")}}}};
        // The compact form contains no line breaks, so the added '\n' is the only one and marks
        // the end of the answer.
        return QJsonDocument(error).toJson(QJsonDocument::Compact) + '\n';
    }

    // Builds a successful answer around m_odd and echoes the request's parameters. QJsonDocument
    // writes only arrays and objects, so the id is wrapped in an array and the brackets are cut
    // off again: 7 becomes [7], then 7. This keeps the id's type, whether number or string.
    QByteArray oddAnswer(const QJsonObject& request) const {
        return R"({"jsonrpc":"2.0","id":)" +
               QJsonDocument(QJsonArray{request.value(QStringLiteral("id"))})
                   .toJson(QJsonDocument::Compact)
                   .mid(1)
                   .chopped(1) +
               R"(,"result":{"value":)" + m_odd + R"(,"params":)" +
               QJsonDocument(request.value(QStringLiteral("params")).toArray())
                   .toJson(QJsonDocument::Compact) +
               "}}\n";
    }

    QString m_host;
    int m_port;
    // JSON text that is pasted unescaped into the answer, so a string needs its own quotes. Empty
    // selects the error answer instead.
    QByteArray m_odd;
    // Declared last and so destroyed first: the client sockets are its children, and their slots
    // use the members above.
    QTcpServer m_server;
};

// Runs the batch while this thread keeps serving sockets.
struct BatchRun {
    int status = -1;
    QString err;
};
// Waits in an event loop because a proxy may live on this thread. With waitForFinished() the proxy
// could not answer, and the batch would wait for it until the time ran out.
BatchRun runBatch(const QStringList& args, const QProcessEnvironment& env) {
    QProcess process;
    process.setProcessEnvironment(env);
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    // A program that cannot be started emits no finished(), so the error signal must end the loop
    // as well.
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer timeout;  // a timer of our own: the analyzer loses track of singleShot's slot object
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    timeout.start(120000);
    process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/pla90100-report"),
                  args);
    loop.exec();
    // Reached with a live process when the two minutes are over. It is killed and waited for, so
    // that no process outlives the call and the exit code can be read.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardError())};
}

// SIGTERM while the report is written (as systemctl stop sends it): the run stops at its next
// progress report, nothing is saved, the selection list is deleted, and the program then ends
// by the signal.
TEST(BatchFrontEnd, ASignalStopsTheRunAndItsListIsDeleted) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QProcessEnvironment env = batchEnvironment();
    const std::unique_ptr<e2e::Site> site = e2e::Site::demo();
    // 20,000 more main dishes of five standard equivalents each: seconds of writing as PDF.
    const QString numbers = QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 19999) ");
    // Turns a row number into a seven-digit dish code: "09", a two-digit block of 500, a
    // three-digit place in it. Row 0 gives 0901001; row 19999 gives 19999 / 500 + 1 = 40 and 19999
    // % 500 + 1 = 500, so 0940500. These are the --from and --to of the run below.
    const QString code = QStringLiteral("printf('09%02d%03d', %1 / 500 + 1, %1 % 500 + 1)");
    site->rows(numbers +
               QStringLiteral("INSERT INTO PRATO (CDPRATO, NMPRATO, CDFILAUXPRAT) SELECT %1, "
                              "'Prato de teste ' || i, 'P' FROM n")
                   .arg(code.arg(QStringLiteral("i"))));
    // Gives dish i the dishes i + 1 to i + 5 as equivalents, wrapping at the end: 19999 gets 0 to
    // 4, so each code exists. Both codes go into one arg() call, because a second chained call
    // would search the text already inserted, where %02d looks like a place marker.
    site->rows(
        numbers +
        QStringLiteral(", k(j) AS (SELECT 1 UNION ALL SELECT j + 1 FROM k WHERE j < 5) "
                       "INSERT INTO PRATOEQUI (CDPRATO, CDPRATOEQUI, IDORIGEM, CDFILIAL, "
                       "CDSERVFILI) SELECT %1, %2, 'P', NULL, NULL FROM n, k")
            .arg(code.arg(QStringLiteral("i")), code.arg(QStringLiteral("((i + j) % 20000)"))));
    // 20,000 dishes times 5 equivalents. If the rows were missing, the run could end before the
    // signal reaches it.
    ASSERT_EQ(site->rows(QStringLiteral("SELECT COUNT(*) FROM PRATOEQUI WHERE CDPRATO LIKE '09%'")),
              QStringList{"100000"});

    const QString output = dir.filePath(QStringLiteral("grande.pdf"));
    QProcess batch;
    batch.setProcessEnvironment(env);
    // waitForReadyRead() watches the current read channel, which is standard output unless
    // changed; the progress lines come on stderr.
    batch.setReadChannel(QProcess::StandardError);
    batch.start(QCoreApplication::applicationDirPath() + QStringLiteral("/pla90100-report"),
                {QStringLiteral("--config"), site->configFile(), QStringLiteral("--group"),
                 QStringLiteral("1"), QStringLiteral("--branches"), QStringLiteral("all"),
                 QStringLiteral("--from"), QStringLiteral("0901001"), QStringLiteral("--to"),
                 QStringLiteral("0940500"), QStringLiteral("--origins"), QStringLiteral("P"),
                 QStringLiteral("--progress"), QStringLiteral("--output"), output});
    // The first progress line: the list is made and the file is being written.
    QString said;
    // The text is collected across reads because a line may arrive in pieces. The loop also ends
    // when the program finishes or stays silent for two minutes, and the assertion after it tells
    // these cases apart.
    while (!said.contains(QStringLiteral("gravando: ")) &&
           !said.contains(QStringLiteral("lendo: ")) && batch.waitForReadyRead(120000)) {
        said += QString::fromUtf8(batch.readAllStandardError());
    }
    ASSERT_TRUE(said.contains(QStringLiteral("gravando: ")) ||
                said.contains(QStringLiteral("lendo: ")))
        << said.toStdString();
    // Shows that the list exists at this moment; without it, the count of 0 at the end would prove
    // nothing about the deletion.
    EXPECT_EQ(site->rows(QStringLiteral("SELECT COUNT(*) FROM SELLISTA")), QStringList{"1"});
    batch.terminate();
    ASSERT_TRUE(batch.waitForFinished(120000));
    said += QString::fromUtf8(batch.readAllStandardError());
    // QProcess reports a process ended by a signal as CrashExit. A program that caught SIGTERM and
    // then left through exit() would show NormalExit.
    EXPECT_EQ(batch.exitStatus(), QProcess::CrashExit) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("interrompido pelo sinal 15; nada foi salvo")))
        << said.toStdString();
    EXPECT_FALSE(QFileInfo::exists(output));
    EXPECT_EQ(site->rows(QStringLiteral("SELECT COUNT(*) FROM SELLISTA")), QStringList{"0"});
}

// The report is saved whole, but the selection list stays on the server: exit 3, and stderr
// says both. A write that fails names the file and the system's reason, and leaves nothing.
TEST(BatchFrontEnd, ListKeptAndWriteFailuresAreToldApart) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QProcessEnvironment env = batchEnvironment();
    const std::unique_ptr<e2e::Site> site = e2e::Site::demo();

    const QString direct = site->configFile();
    const QString proxied = QFileInfo(direct).dir().filePath(QStringLiteral("proxied.ini"));
    // The copy differs from the site's own settings only in the port, so the runs through a proxy
    // and the direct runs use the same site.
    ASSERT_TRUE(QFile::copy(direct, proxied));
    QSettings original(direct, QSettings::IniFormat);
    FailingRelease proxy(original.value(QStringLiteral("Environment/WebURL")).toString(),
                         original.value(QStringLiteral("Environment/WebPort")).toInt());
    {
        // The block matters: QSettings writes the file at the latest when it is destroyed, which
        // must happen before the batch reads it.
        QSettings ini(proxied, QSettings::IniFormat);
        ini.setValue(QStringLiteral("Environment/WebPort"), proxy.port());
    }
    const QStringList choice{QStringLiteral("--group"),    QStringLiteral("1"),
                             QStringLiteral("--branches"), QStringLiteral("0001"),
                             QStringLiteral("--from"),     QStringLiteral("0101001"),
                             QStringLiteral("--to"),       QStringLiteral("0201001")};
    const QString saved = dir.filePath(QStringLiteral("kept.csv"));
    const BatchRun kept = runBatch(QStringList{QStringLiteral("--config"), proxied} + choice +
                                       QStringList{QStringLiteral("--output"), saved},
                                   env);
    EXPECT_EQ(kept.status, 3) << kept.err.toStdString();
    // One request only: the batch does not repeat a deletion that was refused.
    EXPECT_EQ(proxy.refused, 1);
    EXPECT_TRUE(kept.err.startsWith(QStringLiteral("pla90100-report: o relatório foi salvo "
                                                   "completo em ") +
                                    saved))
        << kept.err.toStdString();
    // The words come from the proxy's error answer, so the server's reason has to reach the user.
    EXPECT_TRUE(kept.err.contains(QStringLiteral("banco indisponível"))) << kept.err.toStdString();
    QFile csv(saved);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    EXPECT_GT(csv.readAll().count('\n'), 1);  // the heading and the rows

    // An odd answer to the deletion is not examined: saved, nothing on stderr, exit 0; the log
    // (on stderr beside the progress) names it.
    FailingRelease oddProxy(original.value(QStringLiteral("Environment/WebURL")).toString(),
                            original.value(QStringLiteral("Environment/WebPort")).toInt(),
                            R"("apagada")");
    {
        // The same file now points to the second proxy; the first one gets no further requests.
        QSettings ini(proxied, QSettings::IniFormat);
        ini.setValue(QStringLiteral("Environment/WebPort"), oddProxy.port());
    }
    const QString oddSaved = dir.filePath(QStringLiteral("odd.csv"));
    const BatchRun odd = runBatch(QStringList{QStringLiteral("--config"), proxied} + choice +
                                      QStringList{QStringLiteral("--output"), oddSaved},
                                  env);
    EXPECT_EQ(odd.status, 0) << odd.err.toStdString();
    EXPECT_EQ(odd.err, QString());
    EXPECT_TRUE(QFile::exists(oddSaved));
    // The same run again with --progress, over the file just saved, since the plain run must leave
    // stderr empty.
    const BatchRun logged =
        runBatch(QStringList{QStringLiteral("--config"), proxied, QStringLiteral("--progress")} +
                     choice + QStringList{QStringLiteral("--output"), oddSaved},
                 env);
    EXPECT_EQ(logged.status, 0) << logged.err.toStdString();
    EXPECT_TRUE(logged.err.contains(QStringLiteral("[pla90100.link] ProDelLista(")) &&
                logged.err.contains(QStringLiteral("resposta inesperada, ignorada: [\"apagada\"]")))
        << logged.err.toStdString();
    // One deletion from each of the two runs.
    EXPECT_EQ(oddProxy.refused, 2);

    // A small tmpfs filled up: the disk is full when the report is written.
    if (geteuid() != 0) {
        // Everything above has already been checked at this point; without root only the full-disk
        // part is left out.
        GTEST_SKIP() << "mounting the full tmpfs needs root";
    }
    const QString full = dir.filePath(QStringLiteral("full"));
    ASSERT_TRUE(QDir().mkpath(full));
    const QByteArray fullPath = QFile::encodeName(full);
    ASSERT_EQ(mount("tmpfs", fullPath.constData(), "tmpfs", 0, "size=64k"), 0)
        << std::strerror(errno);
    // Declared after dir, so it runs first when the test ends: the folder must be unmounted before
    // QTemporaryDir can remove it.
    const auto unmount = qScopeGuard([&fullPath] { umount(fullPath.constData()); });
    {
        QFile filler(full + QStringLiteral("/filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        // QFile buffers its writes, so a full disk may show only at the flush. The loop ends at
        // the first block that does not reach the file system.
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }
    for (const char* ending : {"csv", "html", "pdf"}) {
        SCOPED_TRACE(ending);
        const QString target = full + QStringLiteral("/pratos.") + QLatin1String(ending);
        // Uses the direct settings, so deleting the list meets no proxy and the failed write alone
        // decides the status: 1, not the 3 of a list left behind.
        const BatchRun run = runBatch(QStringList{QStringLiteral("--config"), direct} + choice +
                                          QStringList{QStringLiteral("--output"), target},
                                      env);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, QStringLiteral("pla90100-report: O arquivo '%1' não pôde ser gravado: "
                                          "%2\n")
                               // the system's reason, in Qt's Portuguese
                               .arg(target, QStringLiteral("Não há mais espaço no dispositivo")))
            << run.err.toStdString();
        // Not even a part of the report may remain under the chosen name.
        EXPECT_FALSE(QFile::exists(target));
    }
}

}  // namespace
