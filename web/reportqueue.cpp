#include "reportqueue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace web {

namespace {

const QStringList kFormats{QStringLiteral("pdf"), QStringLiteral("csv"), QStringLiteral("html"),
                           QStringLiteral("xlsx")};

// Codes and lists of codes: letters, digits, blanks and the separators codes and lists use.
bool plainValue(const QString& value) {
    static const QRegularExpression kForm(QStringLiteral("^[A-Za-z0-9 ,._/-]{0,8000}$"));
    return kForm.match(value).hasMatch();
}

struct IniLine {
    QByteArray group;
    QByteArray key;  // empty: a group line, a comment or a blank
    QByteArray value;
    QByteArray raw;
};

QList<IniLine> readIni(const QByteArray& text) {
    QList<IniLine> lines;
    QByteArray group;
    for (const QByteArray& raw : text.split('\n')) {
        const QByteArray line = raw.trimmed();
        IniLine parsed{group, {}, {}, raw};
        if (line.startsWith('[') && line.endsWith(']')) {
            group = line.mid(1, line.size() - 2);
            parsed.group = group;
        } else if (const qsizetype equals = line.indexOf('=');
                   equals > 0 && !line.startsWith(';') && !line.startsWith('#')) {
            parsed.key = line.left(equals).trimmed();
            parsed.value = line.mid(equals + 1).trimmed();
        }
        lines.append(parsed);
    }
    return lines;
}

}  // namespace

std::optional<QByteArray> settingsForRun(const QString& settingsFile, const QString& operatorCode,
                                         QString* why) {
    QFile file(settingsFile);
    if (!file.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("cannot read %1: %2").arg(settingsFile, file.errorString());
        return std::nullopt;
    }
    const QList<IniLine> lines = readIni(file.readAll());
    const QDir folder = QFileInfo(settingsFile).absoluteDir();
    bool databaseOnServer = false;
    for (const IniLine& line : lines) {
        databaseOnServer = databaseOnServer || (line.group == "Database" && line.key == "Host" &&
                                                !line.value.isEmpty());
    }
    const QByteArray operatorLine = "Operador=" + operatorCode.toUtf8() + '\n';
    QByteArray out;
    bool operatorWritten = false;
    for (const IniLine& line : lines) {
        if (line.key.isEmpty()) {
            out += line.raw + '\n';
            if (line.group == "Environment" && line.raw.trimmed() == "[Environment]") {
                out += operatorLine;
                operatorWritten = true;
            }
            continue;
        }
        if (line.group == "Environment" && line.key == "Operador") {
            continue;
        }
        const bool isPath = (line.group == "Database" && line.key == "Name" && !databaseOnServer) ||
                            (line.group == "Link" && line.key == "CaFile") ||
                            (line.group == "Reports" && line.key == "Directory");
        if (isPath && !line.value.isEmpty() && line.value != ":memory:" &&
            QFileInfo(QString::fromUtf8(line.value)).isRelative()) {
            out += line.key + '=' +
                   folder.absoluteFilePath(QString::fromUtf8(line.value)).toUtf8() + '\n';
            continue;
        }
        out += line.raw + '\n';
    }
    if (!operatorWritten) {
        out += "[Environment]\n" + operatorLine;
    }
    return out;
}

namespace {

// The batch front end's lines on standard error, without its name before each.
QString messageOf(const QByteArray& errors) {
    QStringList lines;
    for (const QByteArray& raw : errors.split('\n')) {
        QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QStringLiteral("pla90100-report: "))) {
            line = line.mid(17);
        }
        // Progress lines are not the message.
        if (!line.isEmpty() && !line.startsWith(QStringLiteral("lendo: ")) &&
            !line.startsWith(QStringLiteral("gravando: "))) {
            lines.append(line);
        }
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

std::optional<ReportChoice> choiceFromQuery(const QUrlQuery& query, QString* why) {
    ReportChoice choice;
    const auto take = [&](const char* key, QString* into) {
        const QString name = QLatin1String(key);
        if (query.hasQueryItem(name)) {
            *into = query.queryItemValue(name, QUrl::FullyDecoded).trimmed();
        }
        if (!plainValue(*into)) {
            *why = QStringLiteral("O valor de %1 tem caracteres que nenhum código tem.").arg(name);
            return false;
        }
        return true;
    };
    if (!take("relatorio", &choice.report) || !take("grupo", &choice.group) ||
        !take("filiais", &choice.branches) || !take("servicos", &choice.services) ||
        !take("de", &choice.from) || !take("ate", &choice.to) ||
        !take("origens", &choice.origins) || !take("formato", &choice.format)) {
        return std::nullopt;
    }
    choice.format = choice.format.toLower();
    if (!kFormats.contains(choice.format)) {
        *why = QStringLiteral("O formato é pdf, csv, html ou xlsx.");
        return std::nullopt;
    }
    return choice;
}

QUrlQuery queryOf(const ReportChoice& choice) {
    QUrlQuery query;
    if (!choice.report.isEmpty()) {
        query.addQueryItem(QStringLiteral("relatorio"), choice.report);
    }
    if (!choice.group.isEmpty()) {
        query.addQueryItem(QStringLiteral("grupo"), choice.group);
    }
    query.addQueryItem(QStringLiteral("filiais"), choice.branches);
    query.addQueryItem(QStringLiteral("servicos"), choice.services);
    query.addQueryItem(QStringLiteral("de"), choice.from);
    query.addQueryItem(QStringLiteral("ate"), choice.to);
    query.addQueryItem(QStringLiteral("origens"), choice.origins);
    query.addQueryItem(QStringLiteral("formato"), choice.format);
    return query;
}

QByteArray mimeTypeOfFormat(const QString& format) {
    if (format == QStringLiteral("pdf")) {
        return "application/pdf";
    }
    if (format == QStringLiteral("csv")) {
        return "text/csv; charset=utf-8";
    }
    if (format == QStringLiteral("html")) {
        return "text/html; charset=utf-8";
    }
    return "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
}

struct ReportQueue::Run {
    quint64 id = 0;
    ReportChoice choice;
    QString operatorCode;
    Done done;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<QProcess> process;
};

ReportQueue::ReportQueue(QString batchProgram, QString settingsFile, int maxRunning,
                         Metrics& metrics, QObject* parent)
    : QObject(parent),
      m_batchProgram(std::move(batchProgram)),
      m_settingsFile(std::move(settingsFile)),
      m_maxRunning(std::max(1, maxRunning)),
      m_metrics(metrics) {}

ReportQueue::~ReportQueue() {
    // The service stops: every run ends with it.
    for (const auto& run : std::as_const(m_runs)) {
        if (run->process) {
            run->process->disconnect(this);
            run->process->kill();
            run->process->waitForFinished(5000);
        }
    }
}

quint64 ReportQueue::submit(const ReportChoice& choice, const QString& operatorCode, Done done) {
    auto run = std::make_shared<Run>();
    run->id = m_nextId++;
    run->choice = choice;
    run->operatorCode = operatorCode;
    run->done = std::move(done);
    m_runs.insert(run->id, run);
    m_waiting.append(run->id);
    startWaiting();
    publish();
    return run->id;
}

void ReportQueue::cancel(quint64 id) {
    const std::shared_ptr<Run> run = m_runs.take(id);
    if (!run) {
        return;
    }
    m_waiting.removeAll(id);
    if (run->process) {
        run->process->disconnect(this);
        run->process->terminate();
        run->process->waitForFinished(5000);
    }
    startWaiting();
    publish();
}

std::optional<int> ReportQueue::position(quint64 id) const {
    const auto run = m_runs.constFind(id);
    if (run == m_runs.cend()) {
        return std::nullopt;
    }
    if ((*run)->process) {
        return 0;
    }
    return static_cast<int>(m_waiting.indexOf(id)) + 1;
}

int ReportQueue::running() const {
    return static_cast<int>(m_runs.size() - m_waiting.size());
}

void ReportQueue::startWaiting() {
    while (!m_waiting.isEmpty() && running() < m_maxRunning) {
        const quint64 id = m_waiting.takeFirst();
        start(*m_runs.value(id));
    }
}

void ReportQueue::start(Run& run) {
    const quint64 id = run.id;
    const auto fail = [this, id](const QString& why) {
        // Answered from the event loop, as every other end of a run.
        // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks): Qt owns the slot object
        QMetaObject::invokeMethod(
            this,
            [this, id, why] {
                const std::shared_ptr<Run> ended = m_runs.take(id);
                if (ended) {
                    ended->done(RunResult{RunResult::Outcome::Failed, why, {}});
                }
                startWaiting();
                publish();
            },
            Qt::QueuedConnection);
    };
    run.dir = std::make_unique<QTemporaryDir>();
    QString why;
    const auto settings = settingsForRun(m_settingsFile, run.operatorCode, &why);
    if (!run.dir->isValid() || !settings) {
        fail(why.isEmpty() ? QStringLiteral("cannot make a folder for the run") : why);
        return;
    }
    const QString settingsPath = run.dir->filePath(QStringLiteral("pla90100.ini"));
    QFile out(settingsPath);
    if (!out.open(QIODevice::WriteOnly) || out.write(*settings) != settings->size()) {
        fail(QStringLiteral("cannot write %1").arg(settingsPath));
        return;
    }
    out.close();
    const ReportChoice& c = run.choice;
    QStringList arguments{
        QStringLiteral("--config=") + settingsPath,
        QStringLiteral("--branches=") + c.branches,
        QStringLiteral("--services=") + c.services,
        QStringLiteral("--from=") + c.from,
        QStringLiteral("--to=") + c.to,
        QStringLiteral("--origins=") + c.origins,
        QStringLiteral("--output=") + run.dir->filePath(QStringLiteral("relatorio.") + c.format)};
    if (!c.group.isEmpty()) {
        arguments.append(QStringLiteral("--group=") + c.group);
    }
    if (!c.report.isEmpty()) {
        arguments.append(QStringLiteral("--report=") + c.report);
    }
    run.process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    run.process->setProcessEnvironment(environment);
    connect(run.process.get(), &QProcess::finished, this, [this, id] { finished(id); });
    connect(run.process.get(), &QProcess::errorOccurred, this,
            [this, id](QProcess::ProcessError e) {
                if (e == QProcess::FailedToStart) {
                    finished(id);
                }
            });
    run.process->start(m_batchProgram, arguments);
}

void ReportQueue::finished(quint64 id) {
    const std::shared_ptr<Run> run = m_runs.take(id);
    if (!run) {
        return;
    }
    run->process->disconnect(this);
    const QByteArray errors = run->process->readAllStandardError();
    RunResult result;
    const bool exited = run->process->exitStatus() == QProcess::NormalExit &&
                        run->process->error() != QProcess::FailedToStart;
    const int code = exited ? run->process->exitCode() : -1;
    // 0: saved; 3: saved, the selection list left for the server's own clean-up; 2: refused.
    if (code == 0 || code == 3) {
        QFile file(run->dir->filePath(QStringLiteral("relatorio.") + run->choice.format));
        if (file.open(QIODevice::ReadOnly)) {
            result = {RunResult::Outcome::Saved, {}, file.readAll()};
        } else {
            result = {RunResult::Outcome::Failed, QStringLiteral("the saved file is missing"), {}};
        }
        if (code == 3) {
            qWarning().noquote() << "report of" << run->operatorCode << ":" << messageOf(errors);
        }
    } else if (code == 2) {
        result = {RunResult::Outcome::Refused, messageOf(errors), {}};
    } else {
        result = {RunResult::Outcome::Failed,
                  exited ? messageOf(errors) : run->process->errorString(),
                  {}};
    }
    // Free the slot before answering, so the next run starts while this one is written.
    run->process.release()->deleteLater();
    startWaiting();
    publish();
    run->done(result);
}

void ReportQueue::publish() {
    m_metrics.setReports(running(), waiting());
}

}  // namespace web
