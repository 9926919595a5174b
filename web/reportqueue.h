#pragma once

// Report runs for the web, in this process: the screen's rules check the choice before anything
// is queued; a run makes the selection list on the application server for its operator, reads
// the report's statement through the service's database module a slice at a time from the event
// loop, and feeds the report engine: a file's writer, or the page model of a preview whose pages
// are painted when asked for. At most a set number of runs work at once; the others wait in
// order. Every end of a run (done, cancelled, its client gone, its session ended, the service
// stopped) deletes its selection list.

#include "metrics.h"

#include "host/data/env.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrlQuery>

#include <memory>
#include <optional>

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
// The MIME type of a format.
QByteArray mimeTypeOfFormat(const QString& format);

// What a run makes: the file of the choice's format, or the pages of a preview.
enum class RunKind { File, Preview };

// A choice the run cannot take: the screen's refusal (`body` as POST /api/tela answers it), or
// a report definition that is not there.
struct RunRefused {
    int status = 422;
    QJsonObject body;
};

// What a client is told of a run.
struct RunView {
    enum class State { Waiting, Running, Done, Failed, Cancelled };
    State state = State::Waiting;
    int position = 0;       // waiting: 1 for the next to start
    qint64 rows = 0;        // rows read so far
    int pages = 0;          // a preview's pages found so far
    bool complete = false;  // every row read (and, for a preview, every page found)
    quint64 version = 0;    // grows with every change
    QString message;        // what failed
};

class ReportQueue : public QObject {
    Q_OBJECT
public:
    struct Settings {
        int maxRunning = 2;  // runs working at once
        int pagesAhead = 3;  // pages a preview finds beyond the last one asked for
    };

    // The checks and each run ask and read on connections of their own to `database` (a partly
    // read result holds its connection on some engines, and the service's other statements
    // would interrupt it).
    ReportQueue(DatabaseSettings database, Settings settings, Metrics& metrics,
                QObject* parent = nullptr);
    // The service stops: every run ends, and its list is deleted.
    ~ReportQueue() override;
    ReportQueue(const ReportQueue&) = delete;
    ReportQueue& operator=(const ReportQueue&) = delete;

    // Checks the choice with the screen's rules for `operatorCode` and queues the run for
    // `owner` (the session or the token that asked); the refusal when the rules refuse. Throws
    // what the application server or the database throw.
    std::optional<quint64> submit(const ReportChoice& choice, RunKind kind,
                                  const QString& operatorCode, const QByteArray& owner,
                                  RunRefused* refused);
    // Ends a run, whatever it is doing; its list is deleted. The run is forgotten.
    void cancel(quint64 id);
    // Ends every run of `owner` (a session that ended).
    void cancelOwnedBy(const QByteArray& owner);

    bool exists(quint64 id) const { return m_runs.contains(id); }
    QByteArray ownerOf(quint64 id) const;
    RunKind kindOf(quint64 id) const;
    QString formatOf(quint64 id) const;
    std::optional<RunView> view(quint64 id) const;
    // A preview's page (0-based) as PNG `width` pixels wide, and its text lines; nothing while
    // the page is not found yet. Asking for a page lets the preview grow past it.
    std::optional<QByteArray> pagePng(quint64 id, int page, int width);
    std::optional<QStringList> pageText(quint64 id, int page);
    // Lets a preview grow to its last page.
    void wantAllPages(quint64 id);
    // The file of a finished file run; the run is forgotten.
    std::optional<QByteArray> takeFile(quint64 id);

    // Runs started and not ended: a preview keeps its place until every row is read.
    int working() const;
    int waiting() const { return static_cast<int>(m_waiting.size()); }

signals:
    // A run's view changed (or it ended).
    void changed(quint64 id);

private:
    struct Run;
    // The run whose page `page` is asked for, told how far its preview is wanted; null when it
    // has no such page (yet).
    std::shared_ptr<Run> pageAsked(quint64 id, int page);
    void startWaiting();
    bool anyNeedsWork() const;
    void start(Run& run);
    void pump();
    bool slice(Run& run);
    void end(Run& run, RunView::State state, const QString& message = {});
    void release(Run& run);
    void publish();
    // Forgets finished runs nobody has asked about for a while (a preview left open in a
    // closed page, a file never fetched).
    void forgetUnused();

    DatabaseSettings m_database;
    Settings m_settings;
    Metrics& m_metrics;
    quint64 m_nextId = 1;
    QHash<quint64, std::shared_ptr<Run>> m_runs;
    QList<quint64> m_waiting;
    QTimer m_pump;
    QTimer m_sweep;
};

}  // namespace web
