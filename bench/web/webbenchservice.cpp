#include "webbenchservice.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <stdexcept>

namespace webbench {

void fail(const QString& why) {
    throw std::runtime_error(why.toStdString());
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

QString run(const QString& program, const QStringList& arguments, const QByteArray& input) {
    QProcess process;
    process.start(program, arguments);
    process.write(input);
    process.closeWriteChannel();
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
        QFile base(demoSettings);
        QFile out(settings);
        if (!base.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly)) {
            fail(QStringLiteral("cannot write the settings"));
        }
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
    m_token = run(web,
                  {QStringLiteral("--config"), settings, QStringLiteral("token"),
                   QStringLiteral("add"), operators.constFirst(), QStringLiteral("bench")},
                  {})
                  .split(QLatin1Char('\n'))
                  .constFirst()
                  .toLatin1();
    m_process.start(web, {QStringLiteral("--config"), settings});
    QByteArray line;
    while (!line.contains('\n') && m_process.waitForReadyRead(30000)) {
        line += m_process.readAllStandardOutput();
    }
    m_port = static_cast<quint16>(line.mid(line.lastIndexOf(':') + 1).trimmed().toUInt());
    if (m_port == 0) {
        fail(QStringLiteral("pla90100-web did not start"));
    }
}

WebService::~WebService() {
    m_process.terminate();
    m_process.waitForFinished(10000);
}

}  // namespace webbench
