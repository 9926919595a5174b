#pragma once

// Report files for the web: each run is the batch front end (pla90100-report) in a process of its
// own, which drives the screen with every check and application-server call and saves through
// the report engine. At most a set number run at once; the others wait in order.

#include "metrics.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrlQuery>

#include <functional>
#include <memory>
#include <optional>

class QProcess;
class QTemporaryDir;

namespace web {

// The choice as a link carries it: relatorio, grupo, filiais, servicos, de, ate, origens,
// formato.
struct ReportChoice {
    QString report;  // relatorio: the definition's title or file name; empty: the first
    QString group;   // empty: no group
    QString branches = QStringLiteral("all");  // "all" or codes separated by commas
    QString services = QStringLiteral("all");
    QString from;
    QString to;
    QString origins = QStringLiteral("PFS");  // any of P, F, S; empty: none (the screen refuses)
    QString format = QStringLiteral("pdf");   // pdf, csv, html, xlsx
};

// Reads the link's query. Refuses only what cannot be handed on (an unknown format, a value
// with characters no code has); whether the choice is right is the screen's to say.
std::optional<ReportChoice> choiceFromQuery(const QUrlQuery& query, QString* why);
QUrlQuery queryOf(const ReportChoice& choice);
// The MIME type of a format.
QByteArray mimeTypeOfFormat(const QString& format);

// The service's settings file for one run: the operator is `operatorCode`, and the paths relative
// to the service's file (a SQLite database, the authorities, the report directory) still point
// where they pointed.
std::optional<QByteArray> settingsForRun(const QString& settingsFile, const QString& operatorCode,
                                         QString* why);

struct RunResult {
    enum class Outcome { Saved, Refused, Failed, Cancelled };
    Outcome outcome = Outcome::Failed;
    QString message;  // the screen's refusal, or what failed
    QByteArray file;
};

class ReportQueue : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(const RunResult& result)>;

    // `settingsFile`: the service's; each run gets a copy naming the signed-in operator.
    ReportQueue(QString batchProgram, QString settingsFile, int maxRunning, Metrics& metrics,
                QObject* parent = nullptr);
    ~ReportQueue() override;

    // Queues a run for `operatorCode`; `done` is called once, on this thread, unless cancelled.
    quint64 submit(const ReportChoice& choice, const QString& operatorCode, Done done);
    // Ends a waiting or running run without calling its `done`.
    void cancel(quint64 id);
    // 0 while it runs, N when N-1 runs wait before it; nothing when it is not known.
    std::optional<int> position(quint64 id) const;
    int running() const;
    int waiting() const { return static_cast<int>(m_waiting.size()); }

private:
    struct Run;
    void startWaiting();
    void start(Run& run);
    void finished(quint64 id);
    void publish();

    QString m_batchProgram;
    QString m_settingsFile;
    int m_maxRunning;
    Metrics& m_metrics;
    quint64 m_nextId = 1;
    QHash<quint64, std::shared_ptr<Run>> m_runs;
    QList<quint64> m_waiting;
};

}  // namespace web
