#pragma once

#include <QByteArray>
#include <QProcess>
#include <QSslSocket>
#include <QString>
#include <QStringList>

#include <vector>

namespace webbench {

[[noreturn]] void fail(const QString& why);

double median(std::vector<double> values);

// Runs PROGRAM to its end with INPUT on its standard input; its output, or a failure.
QString run(const QString& program, const QStringList& arguments, const QByteArray& input);

// pla90100-web over the demo's settings, from a folder of its own: a certificate for
// 127.0.0.1, the demo's settings with a [Web] group, the operators made (the first one also
// given a token) and the service started on a free loopback port; ended with the object.
class WebService {
public:
    WebService(const QString& folder, const QString& demoSettings, const QByteArray& webSettings,
               const QStringList& operators, const QByteArray& password);
    ~WebService();
    WebService(const WebService&) = delete;
    WebService& operator=(const WebService&) = delete;

    quint16 port() const { return m_port; }
    const QByteArray& token() const { return m_token; }
    const QString& certificate() const { return m_certificate; }
    qint64 processId() const { return m_process.processId(); }

private:
    QProcess m_process;
    QString m_certificate;
    QByteArray m_token;
    quint16 m_port = 0;
};

struct Answer {
    int status = 0;
    QByteArray body;
    QByteArray cookie;  // the session cookie's value, when the answer sets it
};

// One HTTP/1.1 exchange at a time on a kept TLS connection to the service on 127.0.0.1.
class Client {
public:
    Client(quint16 port, const QString& certificate);
    // `headers`: whole lines, each ending in CRLF; a body is sent as JSON.
    Answer ask(const QByteArray& method, const QByteArray& path, const QByteArray& headers,
               const QByteArray& body = {});

private:
    QSslSocket m_socket;
    quint16 m_port;
};

}  // namespace webbench
