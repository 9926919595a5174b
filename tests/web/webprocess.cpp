/*
 * Runs the service's binary as a child process and speaks HTTP to it over TLS, for the tests to
 * use. A site comes first: a folder with a certificate, its key and a settings file, which both
 * the one-off commands and the long-running process are given. WebProcess::start then reads the
 * port from the process's first line, and requests are possible only after that. Each request
 * opens its own connection, writes the HTTP text by hand and trusts only the site's certificate.
 * All waits block and have a time limit, so a process that hangs fails a test instead of stopping
 * the run.
 */
#include "webprocess.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>

namespace webtest {

namespace {

// The database password reaches the service through the variable the settings name, which
// the test run has set.
QProcessEnvironment environmentFor() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Qt's offscreen platform lets the binary run where there is no display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}

}  // namespace

// Header names are compared without regard to case, as HTTP has it. The first match wins, and a
// missing header looks the same as an empty one.
QByteArray HttpReply::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

// Set-Cookie may occur several times in one reply, so all the values are kept, in the order they
// came.
QList<QByteArray> HttpReply::headersNamed(const QByteArray& name) const {
    QList<QByteArray> found;
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            found.append(value);
        }
    }
    return found;
}

std::optional<QByteArray> HttpReply::cookie(const QByteArray& name) const {
    for (const QByteArray& value : headersNamed("Set-Cookie")) {
        // The '=' is part of the match so that a longer name with the same beginning is not taken.
        // From "name=abc; Path=/" the result is "abc"; a cookie set to nothing gives an empty
        // value, not nullopt.
        if (value.startsWith(name + '=')) {
            return value.mid(name.size() + 1).split(';').constFirst();
        }
    }
    return std::nullopt;
}

// Only string values come through: a number, a missing key or a body that is not JSON gives an
// empty string.
QString HttpReply::json(const char* key) const {
    return QJsonDocument::fromJson(body).object().value(QLatin1String(key)).toString();
}

bool makeCertificate(const WebSite& site) {
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                   QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-keyout"), site.key, QStringLiteral("-out"), site.certificate,
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=localhost"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1")});
    return openssl.waitForFinished(30000) && openssl.exitCode() == 0;
}

namespace {

bool writeSite(const QString& folder, const QString& base, const QStringList& webLines,
               WebSite* site) {
    site->folder = folder;
    site->certificate = QDir(folder).filePath(QStringLiteral("web.pem"));
    site->key = QDir(folder).filePath(QStringLiteral("web.key"));
    site->settingsFile = QDir(folder).filePath(QStringLiteral("web.ini"));
    // A certificate already in the folder is kept, so writing the settings again does not change
    // what clients must trust.
    if (!QFile::exists(site->certificate) && !makeCertificate(*site)) {
        return false;
    }
    QFile file(site->settingsFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    // Port 0 lets the system choose a free port, so several processes can run side by side;
    // WebProcess::start learns which one it was. The caller's lines follow directly and so fall in
    // the [Web] section.
    QStringList lines{QStringLiteral("[Web]"), QStringLiteral("Listen=127.0.0.1:0"),
                      QStringLiteral("TlsCertificate=web.pem"), QStringLiteral("TlsKey=web.key")};
    lines += webLines;
    file.write(
        (base + QLatin1Char('\n') + lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    return true;
}

}  // namespace

bool makeSite(const testsupport::EngineDatabase& database, const QString& folder,
              const QStringList& webLines, WebSite* site) {
    const DatabaseSettings& s = database.settings;
    // Only the name of the password's variable is written, not the password; the child inherits
    // the variable itself from the test run.
    const QStringList lines{QStringLiteral("[Database]"),
                            QStringLiteral("Driver=") + s.driver,
                            QStringLiteral("Name=") + s.name,
                            QStringLiteral("Host=") + s.host,
                            QStringLiteral("Port=%1").arg(s.port),
                            QStringLiteral("User=") + s.user,
                            QStringLiteral("PasswordVariable=") + s.passwordVariable};
    return writeSite(folder, lines.join(QLatin1Char('\n')), webLines, site);
}

bool makeSiteFrom(const QString& configFile, const QString& folder, const QStringList& webLines,
                  WebSite* site) {
    QFile file(configFile);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    // The given file is copied as it stands and the [Web] section is added after it; the original
    // is only read.
    return writeSite(folder, QString::fromUtf8(file.readAll()), webLines, site);
}

bool editSettings(const WebSite& site, const QByteArray& from, const QByteArray& to) {
    QFile file(site.settingsFile);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    QByteArray text = file.readAll();
    file.close();
    // A text that is not there is an error, so a test cannot go on believing it changed a setting.
    // When found, all its occurrences are replaced.
    if (!text.contains(from)) {
        return false;
    }
    text.replace(from, to);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

bool addToken(const WebSite& site, const QString& code, const QString& tokenName, QByteArray* token,
              QString* output) {
    // `output` must not be null here, though runCommand allows it: the token is read back from its
    // first line. Standard output is placed before standard error, so warnings do not come ahead
    // of the token.
    if (runCommand(site, {QStringLiteral("token"), QStringLiteral("add"), code, tokenName}, {},
                   output) != 0) {
        return false;
    }
    *token = output->split(QLatin1Char('\n')).constFirst().toLatin1();
    return true;
}

bool addOperatorWithToken(const WebSite& site, const QString& code, const QByteArray& password,
                          const QString& tokenName, QByteArray* token, QString* output) {
    // The token is asked for only if the operator was added. `output` holds the text of the last
    // command that ran.
    return runCommand(site, {QStringLiteral("operator"), QStringLiteral("add"), code},
                      password + "\n", output) == 0 &&
           addToken(site, code, tokenName, token, output);
}

// Returns the command's exit code, or -1 when it does not start, does not end within a minute or
// crashes. The settings option goes before the arguments.
int runCommand(const WebSite& site, const QStringList& arguments, const QByteArray& input,
               QString* output) {
    QProcess process;
    process.setProcessEnvironment(environmentFor());
    process.start(QStringLiteral(PLA90100_WEB_BINARY),
                  QStringList{QStringLiteral("--config"), site.settingsFile} + arguments);
    if (!process.waitForStarted(30000)) {
        return -1;
    }
    process.write(input);
    // Closing the channel gives the command an end of input, so one that reads standard input does
    // not wait for more, even when `input` is empty.
    process.closeWriteChannel();
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(5000);
        return -1;
    }
    if (output != nullptr) {
        *output =
            QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
    }
    // After a crash exitCode() has no meaning, so the exit status is looked at first.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

WebProcess::~WebProcess() {
    stop();
}

bool WebProcess::start(const WebSite& site) {
    certificate_ = site.certificate;
    process_.setProcessEnvironment(environmentFor());
    process_.start(QStringLiteral(PLA90100_WEB_BINARY),
                   {QStringLiteral("--config"), site.settingsFile});
    // The line may arrive in pieces, so they are gathered until a newline. The port is what
    // follows the last colon: a line ending in ":41234" gives 41234. Text that is no number gives
    // 0, which counts as a failed start.
    QByteArray line;
    // Bounded: the process prints the line or ends.
    while (process_.state() != QProcess::NotRunning && !line.contains('\n')) {
        if (!process_.waitForReadyRead(60000)) {
            break;
        }
        line += process_.readAllStandardOutput();
    }
    const qsizetype colon = line.lastIndexOf(':');
    if (!line.startsWith("listening on ") || colon < 0) {
        return false;
    }
    port_ = static_cast<quint16>(line.mid(colon + 1).trimmed().toUInt());
    return port_ != 0;
}

// Ends the process with no chance to tidy up, unlike stop(). It returns once the process is gone,
// so a test can rely on that.
void WebProcess::kill() {
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(30000);
    }
}

bool WebProcess::waitForErrors(const QString& text) {
    // waitForReadyRead reports only on the current read channel, so standard error is selected for
    // the wait and standard output restored afterwards.
    process_.setReadChannel(QProcess::StandardError);
    // Bounded: each wait ends when the process writes, ends, or a minute passes in silence.
    while (!errors().contains(text) && process_.state() != QProcess::NotRunning &&
           process_.waitForReadyRead(60000)) {
    }
    process_.setReadChannel(QProcess::StandardOutput);
    // Looks once more, because the text may have come in just as the process ended or the wait ran
    // out.
    return errors().contains(text);
}

QSslCertificate WebProcess::presentedCertificate() const {
    QSslSocket socket;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // Verification is off so that the certificate can be seen whatever it is, even one that
    // differs from the file on disk. The result is null when the handshake fails.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket.setSslConfiguration(configuration);
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port_);
    return socket.waitForEncrypted(30000) ? socket.peerCertificate() : QSslCertificate();
}

// Asks the process to end and gives it 30 seconds before killing it. It does nothing when the
// process has already ended, so the destructor may follow a kill() or an earlier stop().
void WebProcess::stop() {
    if (process_.state() == QProcess::NotRunning) {
        return;
    }
    process_.terminate();
    if (!process_.waitForFinished(30000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

QString WebProcess::errors() {
    // Reading empties the process's buffer, so the text is added to errors_ and the whole is
    // returned; read elsewhere, it would be lost to later calls.
    errors_ += QString::fromUtf8(process_.readAllStandardError());
    return errors_;
}

// For requests whose reply the caller does not wait for here. The caller owns the open connection,
// which closes when the socket is destroyed; null means that connecting or writing failed.
std::unique_ptr<QSslSocket> WebProcess::sendOnly(const HttpRequest& request) const {
    auto socket = std::make_unique<QSslSocket>();
    if (!connectTo(*socket, request) || !socket->waitForBytesWritten(30000)) {
        return nullptr;
    }
    return socket;
}

bool WebProcess::connectTo(QSslSocket& socket, const HttpRequest& request) const {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // The file is read at each connection, so a renewed certificate is trusted from the next
    // request on. Setting the list replaces the system's authorities.
    configuration.setCaCertificates(QSslCertificate::fromPath(certificate_));
    socket.setSslConfiguration(configuration);
    // Binding sets the address the service sees as the client's, and has to come before
    // connecting.
    if (!socket.bind(request.from)) {
        return false;
    }
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port_);
    if (!socket.waitForEncrypted(30000)) {
        return false;
    }
    QByteArray text = request.method + ' ' + request.path + " HTTP/1.1\r\n";
    text += "Host: 127.0.0.1:" + QByteArray::number(port_) + "\r\nConnection: close\r\n";
    for (const auto& [name, value] : request.headers) {
        text += name + ": " + value + "\r\n";
    }
    // A change without a body still says "Content-Length: 0", while a plain GET leaves the header
    // out.
    if (!request.body.isEmpty() || request.method != "GET") {
        text += "Content-Length: " + QByteArray::number(request.body.size()) + "\r\n";
    }
    text += "\r\n" + request.body;
    // This only queues the bytes; they go out while the caller waits on the socket, as both
    // sendOnly and send do.
    socket.write(text);
    return true;
}

// Waits in turns of up to 100 ms, 600 at most, so about a minute. A failed connection, an early
// close or a timeout gives a default HttpReply.
HttpReply WebProcess::send(const HttpRequest& request) const {
    QSslSocket socket;
    if (!connectTo(socket, request)) {
        return {};
    }
    QByteArray received;
    HttpReply reply;
    // Until the whole body named by Content-Length is in, or the server closes.
    for (int turn = 0; turn < 600; ++turn) {
        const qsizetype end = received.indexOf("\r\n\r\n");
        if (end >= 0) {
            const QList<QByteArray> lines = received.left(end).split('\n');
            reply.headers.clear();
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0) {
                    reply.headers.emplaceBack(lines[i].left(colon).trimmed(),
                                              lines[i].mid(colon + 1).trimmed());
                }
            }
            const qsizetype length = reply.header("Content-Length").toLongLong();
            // The 4 is the blank line's "\r\n\r\n": with `end` at 100 and a length of 20, 124
            // bytes are needed. Without a Content-Length the length is 0 and the body stays empty.
            if (received.size() >= end + 4 + length) {
                reply.status = lines.constFirst().split(' ').value(1).toInt();
                reply.body = received.mid(end + 4, length);
                return reply;
            }
        }
        // A turn without data is no error while the connection is open; the loop ends early only
        // when it is not.
        if (!socket.waitForReadyRead(100) && socket.state() != QAbstractSocket::ConnectedState) {
            break;
        }
        received += socket.readAll();
    }
    return {};
}

HttpReply WebProcess::get(const QByteArray& path,
                          const QList<QPair<QByteArray, QByteArray>>& headers) const {
    // Method, body and source address stay at HttpRequest's defaults.
    HttpRequest request;
    request.path = path;
    request.headers = headers;
    return send(request);
}

// Builds the request's Cookie header, which carries only the name and value, without the
// attributes of Set-Cookie.
QPair<QByteArray, QByteArray> sessionCookie(const QByteArray& value) {
    return {"Cookie", QByteArray("__Host-pla90100=") + value};
}

}  // namespace webtest
