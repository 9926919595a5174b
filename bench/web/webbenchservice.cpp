/*
 * Starts pla90100-web as a child process with a configuration of its own and exchanges HTTP
 * requests with it for the benchmarks. WebService must work in order: certificate and settings
 * first, then the operators and the token, made by short runs of the same program, and last the
 * service itself, whose printed address yields the port. Client takes that port and certificate,
 * opens one TLS connection and keeps it for every ask. Failures at any step go through fail as
 * exceptions, so a benchmark stops at the first one.
 */
#include "webbenchservice.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <algorithm>
#include <stdexcept>

namespace webbench {

// Throwing instead of exiting lets the callers' objects be destroyed, which ends the child
// processes and removes the temporary folder.
void fail(const QString& why) {
    throw std::runtime_error(why.toStdString());
}

// Sorts its own copy, so the caller's order is kept. Seven values give index 3, the middle one;
// four give index 2, the upper of the two in the middle. The list must not be empty.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

QString run(const QString& program, const QStringList& arguments, const QByteArray& input) {
    QProcess process;
    process.start(program, arguments);
    process.write(input);
    // Gives the program an end of input; one that reads until then would otherwise wait for ever.
    process.closeWriteChannel();
    // The wait also returns false when the program could not be started, so a missing program ends
    // in the same failure as a bad exit code or five minutes without an end.
    if (!process.waitForFinished(300000) || process.exitCode() != 0) {
        fail(program + QStringLiteral(" failed: ") +
             QString::fromUtf8(process.readAllStandardError()));
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

WebService::WebService(const QString& folder, const QString& demoSettings,
                       const QByteArray& webSettings, const QStringList& operators,
                       const QByteArray& password)
    : m_certificate(QDir(folder).filePath(QStringLiteral("web.pem"))) {
    const QDir dir(folder);
    const QString web =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("pla90100-web"));
    const QString settings = dir.filePath(QStringLiteral("web.ini"));
    run(QStringLiteral("openssl"),
        {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
         QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
         QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
         QStringLiteral("-keyout"), dir.filePath(QStringLiteral("web.key")), QStringLiteral("-out"),
         m_certificate, QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
         QStringLiteral("/CN=localhost"), QStringLiteral("-addext"),
         QStringLiteral("subjectAltName=IP:127.0.0.1")},
        {});
    {
        // The inner block closes both files, so the settings are fully on disk before the runs
        // below read them.
        QFile base(demoSettings);
        QFile out(settings);
        if (!base.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly)) {
            fail(QStringLiteral("cannot write the settings"));
        }
        // The leading line break keeps [Web] on a line of its own whatever the demo settings end
        // with, and webSettings comes last so that its lines fall in that group. Port 0 lets the
        // system pick a free one.
        out.write(base.readAll() +
                  "\n[Web]\nListen=127.0.0.1:0\nTlsCertificate=web.pem\nTlsKey=web.key\n" +
                  webSettings);
    }
    for (const QString& name : operators) {
        run(web,
            {QStringLiteral("--config"), settings, QStringLiteral("operator"),
             QStringLiteral("add"), name},
            password + "\n");
    }
    // The token is the first line of the output. The operator list must not be empty, as its first
    // name is used here.
    m_token = run(web,
                  {QStringLiteral("--config"), settings, QStringLiteral("token"),
                   QStringLiteral("add"), operators.constFirst(), QStringLiteral("bench")},
                  {})
                  .split(QLatin1Char('\n'))
                  .constFirst()
                  .toLatin1();
    m_process.start(web, {QStringLiteral("--config"), settings});
    QByteArray line;
    // Output can arrive in pieces, so it is gathered until a full line is there, or until the
    // service exits or says nothing for 30 seconds.
    while (!line.contains('\n') && m_process.waitForReadyRead(30000)) {
        line += m_process.readAllStandardOutput();
    }
    m_port = static_cast<quint16>(line.mid(line.lastIndexOf(':') + 1).trimmed().toUInt());
    if (m_port == 0) {
        fail(QStringLiteral("pla90100-web did not start"));
    }
}

WebService::~WebService() {
    // Asks the service to stop and allows it ten seconds; QProcess kills what still runs when it
    // is destroyed.
    m_process.terminate();
    m_process.waitForFinished(10000);
}

Client::Client(quint16 port, const QString& certificate) : m_port(port) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // Replaces the system's authorities, so the self-signed certificate is the only one this
    // client accepts.
    tls.setCaCertificates(QSslCertificate::fromPath(certificate));
    m_socket.setSslConfiguration(tls);
    m_socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    if (!m_socket.waitForEncrypted(30000)) {
        fail(QStringLiteral("no TLS to pla90100-web: ") + m_socket.errorString());
    }
}

Answer Client::ask(const QByteArray& method, const QByteArray& path, const QByteArray& headers,
                   const QByteArray& body) {
    m_socket.write(method + ' ' + path +
                   " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(m_port) + "\r\n" + headers +
                   (body.isEmpty() ? QByteArray()
                                   : "Content-Type: application/json\r\nContent-Length: " +
                                         QByteArray::number(body.size()) + "\r\n") +
                   "\r\n" + body);
    QByteArray received;
    for (;;) {
        const qsizetype end = received.indexOf("\r\n\r\n");
        if (end >= 0) {
            // Header names may come in any case. Lowering keeps the length, so positions found in
            // head also hold in received, from which the cookie is cut with its case intact.
            const QByteArray head = received.left(end).toLower();
            const qsizetype at = head.indexOf("content-length:");
            const qsizetype length =
                at < 0 ? 0
                       : head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toLongLong();
            // With the header ending at 100 and a length of 50, the answer is complete at 154
            // bytes: four are the blank line's.
            if (received.size() >= end + 4 + length) {
                // In "HTTP/1.1 200 OK" the status is the three characters from position 9.
                Answer answer{received.mid(9, 3).toInt(), received.mid(end + 4, length), {}};
                const qsizetype cookie = head.indexOf("set-cookie: __host-pla90100=");
                if (cookie >= 0) {
                    // 28 is the length of the text searched for, so the value starts right after
                    // the equals sign.
                    const qsizetype from = cookie + 28;
                    answer.cookie = received.mid(from, received.indexOf(';', from) - from);
                }
                return answer;
            }
        }
        // The two minutes run anew for each piece received; they do not limit the whole answer.
        if (!m_socket.waitForReadyRead(120000)) {
            fail(QStringLiteral("no answer from pla90100-web to ") + QString::fromLatin1(path));
        }
        received += m_socket.readAll();
    }
}

}  // namespace webbench
