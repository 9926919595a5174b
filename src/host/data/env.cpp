#include "host/data/env.h"

#include "host/data/errors.h"
#include "host/data/hostcontext.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

TDBPicture::TDBPicture(QVector<int> levelLengths) : m_levels(std::move(levelLengths)) {}

int TDBPicture::GetTtNiveis() const {
    return static_cast<int>(m_levels.size());
}

QString TDBPicture::Nivel(const QString& code) const {
    const qsizetype length = code.size();
    if (length == 0 || m_levels.isEmpty()) {
        return QStringLiteral("0");
    }
    int accumulated = 0;
    for (int level = 0; level < m_levels.size(); ++level) {
        accumulated += m_levels[level];
        if (length <= accumulated) {
            return QString::number(level + 1);
        }
    }
    return QString::number(m_levels.size());
}

int TDBPicture::TamAcNivel(const QString& levelText) const {
    bool ok = false;
    const int level = levelText.trimmed().toInt(&ok);
    if (!ok || level <= 0) {
        return 0;
    }
    int accumulated = 0;
    for (int i = 0; i < level && i < m_levels.size(); ++i) {
        accumulated += m_levels[i];
    }
    return accumulated;
}

namespace {

// QSettings hands "2,2,3" back as a list; a single "7" as text.
QVector<int> parseLevels(const QVariant& value) {
    QVector<int> levels;
    const QStringList parts =
        value.toStringList().join(QLatin1Char(',')).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        bool ok = false;
        const int n = part.trimmed().toInt(&ok);
        if (ok && n > 0) {
            levels.append(n);
        }
    }
    return levels;
}

}  // namespace

HostEnvironment HostEnvironment::fromFile(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable()) {
        throw HostError(
            QCoreApplication::translate("host", "O arquivo de configuração '%1' não pode ser lido.")
                .arg(path));
    }
    QSettings ini(path, QSettings::IniFormat);
    HostEnvironment env;
    env.configFile = info.absoluteFilePath();
    ini.beginGroup(QStringLiteral("Environment"));
    env.webUrl = ini.value(QStringLiteral("WebURL"), env.webUrl).toString();
    env.webPort = ini.value(QStringLiteral("WebPort"), env.webPort).toInt();
    env.filiProc = ini.value(QStringLiteral("FiliProc")).toString();
    env.moduFili = ini.value(QStringLiteral("ModuFili"), false).toBool();
    env.operador = ini.value(QStringLiteral("Operador")).toString();
    ini.endGroup();
    ini.beginGroup(QStringLiteral("Link"));
    const int connectTimeout = ini.value(QStringLiteral("ConnectTimeoutMs")).toInt();
    const int callTimeout = ini.value(QStringLiteral("CallTimeoutMs")).toInt();
    env.linkTls = ini.value(QStringLiteral("Tls"), false).toBool();
    env.linkCaFile = ini.value(QStringLiteral("CaFile")).toString();
    if (!env.linkCaFile.isEmpty() && QFileInfo(env.linkCaFile).isRelative()) {
        env.linkCaFile = info.absoluteDir().filePath(env.linkCaFile);
    }
    ini.endGroup();
    if (connectTimeout > 0) {
        env.connectTimeoutMs = connectTimeout;
    }
    if (callTimeout > 0) {
        env.callTimeoutMs = callTimeout;
    }
    for (int kind = 0;; ++kind) {
        const QString group = QStringLiteral("CodePicture%1").arg(kind);
        if (!ini.childGroups().contains(group)) {
            break;
        }
        ini.beginGroup(group);
        env.pictures.append({ini.value(QStringLiteral("EditMask")).toString(),
                             parseLevels(ini.value(QStringLiteral("Levels")))});
        ini.endGroup();
    }
    return env;
}

HostEnvironment HostEnvironment::fromDefaultSources(const QString& hostGivenPath) {
    if (!hostGivenPath.isEmpty()) {
        return fromFile(hostGivenPath);
    }
    const QString fromVariable = qEnvironmentVariable("PLA90100_CONFIG");
    if (!fromVariable.isEmpty()) {
        return fromFile(fromVariable);
    }
    return HostEnvironment{};
}

const HostEnvironment& hostEnvironment() {
    return host::HostContext::current().environment();
}

QString WebURL() {
    return hostEnvironment().webUrl;
}
int WebPort() {
    return hostEnvironment().webPort;
}
QString FiliProc() {
    return hostEnvironment().filiProc;
}
bool ModuFili() {
    return hostEnvironment().moduFili;
}
QString Operador() {
    return hostEnvironment().operador;
}

QString DBPict(int kind) {
    const auto& pictures = hostEnvironment().pictures;
    return kind >= 0 && kind < pictures.size() ? pictures[kind].editMask : QString();
}

TDBPicture* DBPictObj(int kind) {
    return host::HostContext::current().picture(kind);
}
