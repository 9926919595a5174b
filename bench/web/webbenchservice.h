#pragma once

#include <QByteArray>
#include <QProcess>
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

}  // namespace webbench
