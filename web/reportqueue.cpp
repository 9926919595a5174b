/*
 * Runs reports in turn on the event loop's own thread, a short slice at a time, so that other
 * requests are answered in between. submit checks the choice and queues a run, startWaiting starts
 * as many as the settings allow, and a zero-interval timer calls pump, which gives a slice to each
 * run that needs one. A file run goes straight to its end and is fetched once with takeFile; a
 * preview reads only a little past the pages asked for. Each run holds a selection list on the
 * application server, which release must give back however the run ends.
 */
#include "reportqueue.h"

#include "screenapi.h"

#include "host/data/dbgeral.h"
#include "host/data/errors.h"
#include "host/report/pagemodel.h"
#include "host/report/reportdefinition.h"
#include "host/report/rowwriter.h"
#include "host/report/threadedwriter.h"
#include "host/widgets/report/outputformats.h"
#include "host/widgets/report/reportparams.h"
#include "host/widgets/report/reportreader.h"
#include "rules/model.h"
#include "rules/parameters.h"

#include <QBuffer>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>

namespace web {

namespace {

// In lower case: choiceFromQuery lowers the format before it looks here.
const QStringList kFormats{QStringLiteral("pdf"), QStringLiteral("csv"), QStringLiteral("html"),
                           QStringLiteral("xlsx")};

// Work done for one run before the event loop gets its turn again.
constexpr int kSliceMs = 15;
// The clock is looked at between batches of this many rows, so a larger number makes a slice
// overrun its time by more.
constexpr int kRowSlice = 500;
// Pictures of a preview's pages kept painted.
constexpr qsizetype kPicturesKept = 8;
// A finished run not asked about for this long is forgotten.
constexpr qint64 kUnusedMs = qint64{15} * 60 * 1000;

// Codes and lists of codes: letters, digits, blanks and the separators codes and lists use.
bool plainValue(const QString& value) {
    // An empty value passes, since a filter may be left out; accented letters, quotes and line
    // breaks inside a value do not. Static, so the expression is compiled once.
    static const QRegularExpression kForm(QStringLiteral("^[A-Za-z0-9 ,._/-]{0,8000}$"));
    return kForm.match(value).hasMatch();
}

bool isAll(const QString& list) {
    const QString value = list.trimmed().toLower();
    return value == QStringLiteral("all") || value == QStringLiteral("todas") ||
           value == QStringLiteral("todos");
}

// Blank entries are dropped and blanks around a code are cut: "12, ,7," gives 12 and 7. Repeated
// codes stay repeated.
QStringList codesOf(const QString& list) {
    QStringList codes;
    for (const QString& code : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (!code.trimmed().isEmpty()) {
            codes.append(code.trimmed());
        }
    }
    return codes;
}

// The screen's report definition of that title or file name; the first listed when empty.
std::shared_ptr<const ReportDefinition> definitionNamed(const QString& name) {
    // The directory is listed anew on each call, and the run keeps its own shared pointer to the
    // definition it was given.
    const ReportListing listing =
        listReportDefinitions(defaultReportDirectory(), QStringLiteral("Pla901"));
    for (const auto& definition : listing.definitions) {
        if (name.isEmpty() || definition->title == name ||
            QFileInfo(definition->fileName).fileName() == name) {
            return definition;
        }
    }
    return nullptr;
}

QString reasonOf(const std::exception& error) {
    // A HostError carries its message as a QString; for other exceptions what() is read as UTF-8.
    if (const auto* host = dynamic_cast<const HostError*>(&error)) {
        return host->message();
    }
    return QString::fromUtf8(error.what());
}

}  // namespace

// Reads the link's parameters into a choice and checks their form only; whether the codes make
// sense is left to the rules in submit. An absent parameter keeps the default of ReportChoice,
// which goes through the same checks.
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
    // The first value that fails ends the chain, so `why` names that parameter.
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
    choice.origins = choice.origins.toUpper();
    // "pf" has become "PF" by now and passes; "PX" is refused. Empty origins pass, and a repeated
    // letter is not refused.
    for (const QChar letter : std::as_const(choice.origins)) {
        if (!QStringLiteral("PFS").contains(letter)) {
            *why = QStringLiteral("As origens são as letras P, F e S.");
            return std::nullopt;
        }
    }
    return choice;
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
    // Whatever is not one of the three formats above gets the workbook's type, so a new format
    // needs its own branch here.
    return "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
}

// One report from submit to its end. The order of the members matters, as they are destroyed from
// the last to the first: writer before folder, buffer and file, pages before reader, and model and
// reader before the database connection they use.
struct ReportQueue::Run {
    quint64 id = 0;
    RunKind kind = RunKind::File;
    QString format;
    QString operatorCode;
    QByteArray owner;
    std::shared_ptr<const ReportDefinition> definition;
    rules::Choice checked;  // the choice and selection as the rules left them at the check
    rules::Selection selection;

    RunView::State state = RunView::State::Waiting;
    QString message;
    // Goes up when something a viewer can see changes, so a caller can compare it with the number
    // it saw last.
    quint64 version = 0;
    qint64 rows = 0;     // read so far
    QElapsedTimer used;  // since it was last asked about

    std::unique_ptr<dtmDBGeral> database;             // the run's own connection
    std::unique_ptr<rules::RelPratoEquiModel> model;  // while the list may be held
    bool listHeld = false;
    std::unique_ptr<ReportParams> params;
    std::unique_ptr<host::ReportReader> reader;
    // A preview's pages, over the reader's rows; the pages asked for so far.
    std::unique_ptr<report::PageModel> pages;
    // The highest page index asked for, counted from 0; it does not go down when an earlier page
    // is viewed again.
    int asked = 0;
    bool allPages = false;
    QHash<QString, QByteArray> pictures;
    // A file's bytes, and where its writer writes them.
    QByteArray file;
    std::unique_ptr<QBuffer> buffer;
    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<report::RowWriter> writer;

    // Tells whether pump should spend time on this run. With asked at 0 and pagesAhead at 2, a
    // preview works until pages 0, 1 and 2 are laid out: a count of 3 is no longer <= 2. It then
    // rests in state Running until a later page is asked for.
    bool needsWork(int pagesAhead) const {
        if (state != RunView::State::Running) {
            return false;
        }
        if (kind == RunKind::File) {
            return true;
        }
        return !pages->complete() && (allPages || pages->pageCount() <= asked + pagesAhead);
    }
};

ReportQueue::ReportQueue(DatabaseSettings database, Settings settings, Metrics& metrics,
                         QObject* parent)
    : QObject(parent), m_database(std::move(database)), m_settings(settings), m_metrics(metrics) {
    // With zero places no run would ever start, so at least one is kept.
    m_settings.maxRunning = std::max(1, m_settings.maxRunning);
    m_settings.pagesAhead = std::max(0, m_settings.pagesAhead);
    // Interval zero fires on each turn of the event loop, which lets waiting requests in between
    // two slices. The timer is not started here: startWaiting, pageAsked and wantAllPages do that
    // when there is work.
    m_pump.setInterval(0);
    connect(&m_pump, &QTimer::timeout, this, &ReportQueue::pump);
    m_sweep.setInterval(60 * 1000);
    connect(&m_sweep, &QTimer::timeout, this, &ReportQueue::forgetUnused);
    m_sweep.start();
}

void ReportQueue::forgetUnused() {
    // Ids are gathered first because cancel removes from m_runs, which must not change under the
    // loop. Waiting and running runs are passed over, however long nobody has asked about them.
    QList<quint64> unused;
    for (const auto& run : std::as_const(m_runs)) {
        if (run->state != RunView::State::Waiting && run->state != RunView::State::Running &&
            run->used.elapsed() > kUnusedMs) {
            unused.append(run->id);
        }
    }
    for (const quint64 id : unused) {
        cancel(id);
    }
}

ReportQueue::~ReportQueue() {
    // Gives back the lists still held on the application server; no signal is emitted and no
    // waiting run is started.
    for (const auto& run : std::as_const(m_runs)) {
        release(*run);
    }
}

// Checks first, queues after. A refused choice gives a null result with `refused` filled in; a
// failure of the host, such as a lost database, leaves as an exception.
std::optional<quint64> ReportQueue::submit(const ReportChoice& choice, RunKind kind,
                                           const QString& operatorCode, const QByteArray& owner,
                                           RunRefused* refused) {
    auto run = std::make_shared<Run>();
    run->definition = definitionNamed(choice.report);
    if (!run->definition) {
        refused->status = 400;
        refused->body = {
            {QStringLiteral("erro"),
             QStringLiteral("O relatório %1 não está entre os desta tela.").arg(choice.report)}};
        return std::nullopt;
    }
    // The checks of the screen, in its order, before anything is queued or created; on a
    // connection of their own, which no other request's statement interrupts.
    dtmDBGeral database(m_database);
    rules::RelPratoEquiModel model(nullptr, &database);
    model.setOperator(operatorCode);
    model.create();
    LinkChoice link;
    link.group = choice.group;
    link.allBranches = isAll(choice.branches);
    link.branches = codesOf(choice.branches);
    link.allServices = isAll(choice.services);
    link.services = codesOf(choice.services);
    link.from = choice.from;
    link.to = choice.to;
    link.origins = choice.origins;
    try {
        // Three ways out besides success: a Refusal becomes a 422 answer, a FieldFailure is
        // unwrapped to its cause, and any other exception passes through to the caller.
        checkLinkChoice(model, link);
    } catch (const rules::Refusal& refusal) {
        model.close();
        refused->status = 422;
        refused->body = refusalBody(refusal);
        return std::nullopt;
    } catch (const rules::FieldFailure& failure) {
        model.close();
        try {
            // Throws the exception that the field's failure wraps, if there is one, so the message
            // names the real cause. Without a nested one, control goes on to the general message
            // below.
            std::rethrow_if_nested(failure);
        } catch (const std::exception& cause) {
            throw HostError(reasonOf(cause));
        }
        throw HostError(QStringLiteral("a field's check failed"));
    }
    // Taken from the model before it is closed: start() puts both into a second model on the run's
    // own connection.
    run->checked = model.choice;
    run->selection = model.state;
    model.close();

    run->id = m_nextId++;
    run->used.start();
    run->kind = kind;
    run->format = choice.format;
    run->operatorCode = operatorCode;
    run->owner = owner;
    // Has to be in m_runs before startWaiting, which finds runs by id. With a free place the run
    // starts inside that call, so `changed` may be emitted, and the run may even have failed,
    // before the caller receives the id.
    m_runs.insert(run->id, run);
    m_waiting.append(run->id);
    startWaiting();
    publish();
    return run->id;
}

// Ends a run in any state; an unknown id is ignored. The local shared pointer keeps the run alive
// through end() and its signal, and removal from m_runs comes after, so a listener can still view
// the cancelled state. The freed place then goes to the next in line.
void ReportQueue::cancel(quint64 id) {
    const std::shared_ptr<Run> run = m_runs.value(id);
    if (!run) {
        return;
    }
    m_waiting.removeAll(id);
    end(*run, RunView::State::Cancelled);
    m_runs.remove(id);
    startWaiting();
    publish();
}

void ReportQueue::cancelOwnedBy(const QByteArray& owner) {
    // A separate list again, as cancel changes m_runs.
    QList<quint64> owned;
    for (const auto& run : std::as_const(m_runs)) {
        if (run->owner == owner) {
            owned.append(run->id);
        }
    }
    for (const quint64 id : owned) {
        cancel(id);
    }
}

QByteArray ReportQueue::ownerOf(quint64 id) const {
    const auto run = m_runs.value(id);
    return run ? run->owner : QByteArray();
}

RunKind ReportQueue::kindOf(quint64 id) const {
    const auto run = m_runs.value(id);
    // An unknown id also answers File, so this alone does not prove that the run exists.
    return run ? run->kind : RunKind::File;
}

QString ReportQueue::formatOf(quint64 id) const {
    const auto run = m_runs.value(id);
    return run ? run->format : QString();
}

std::optional<RunView> ReportQueue::view(quint64 id) const {
    const auto run = m_runs.value(id);
    if (!run) {
        return std::nullopt;
    }
    // Asking for the state counts as use and restarts the fifteen minutes after which forgetUnused
    // drops a finished run.
    run->used.start();
    RunView view;
    view.state = run->state;
    // indexOf gives -1 for a run that is not waiting, so its position is 0; the next to start has
    // 1.
    view.position = static_cast<int>(m_waiting.indexOf(id)) + 1;
    view.rows = run->rows;
    view.pages = run->pages ? run->pages->pageCount() : 0;
    view.complete = run->state == RunView::State::Done;
    view.version = run->version;
    view.message = run->message;
    return view;
}

// Notes the wish for a page and returns the run only if that page, counted from 0, is laid out. A
// null result may thus mean "not yet": the pump has been started, and `changed` tells when more
// pages exist.
std::shared_ptr<ReportQueue::Run> ReportQueue::pageAsked(quint64 id, int page) {
    const auto run = m_runs.value(id);
    if (!run || !run->pages || page < 0) {
        return nullptr;
    }
    run->used.start();
    if (page > run->asked) {
        run->asked = page;
        m_pump.start();  // a preview reads on as far as the pages asked for, and a few more
    }
    return page < run->pages->pageCount() ? run : nullptr;
}

std::optional<QByteArray> ReportQueue::pagePng(quint64 id, int page, int width) {
    const auto run = pageAsked(id, page);
    if (!run) {
        return std::nullopt;
    }
    const bool complete = run->pages->complete();
    // Whether the preview is complete belongs to the key, because the same page is painted
    // differently once the total number of pages is known.
    const QString key = QStringLiteral("%1:%2:%3").arg(page).arg(width).arg(complete);
    if (const auto kept = run->pictures.constFind(key); kept != run->pictures.cend()) {
        return *kept;
    }
    const QSizeF size = run->pages->pageSize();
    // Pixels per unit of the page: a page 400 units wide painted 800 pixels wide gives 2, and the
    // height follows in the same proportion.
    const qreal scale = width / size.width();
    QImage image(width, qRound(size.height() * scale), QImage::Format_RGB32);
    // A new QImage holds undefined pixels, so the background must be filled before painting.
    image.fill(Qt::white);
    {
        // Lives in a block of its own so that painting has ended before the image is saved.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.scale(scale, scale);
        run->pages->paint(painter, page);
    }
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    image.save(&out, "PNG");
    // When full, the store is emptied as a whole instead of tracking which picture is oldest; a
    // page seen again is simply painted again.
    if (run->pictures.size() >= kPicturesKept) {
        run->pictures.clear();
    }
    run->pictures.insert(key, png);
    return png;
}

std::optional<QStringList> ReportQueue::pageText(quint64 id, int page) {
    const auto run = pageAsked(id, page);
    if (!run) {
        return std::nullopt;
    }
    QStringList lines;
    for (const report::PageItem& item : run->pages->items(page)) {
        lines.append(item.lines);
    }
    return lines;
}

// Lifts the limit of pages ahead, so the preview reads to its end. File runs have no pages and are
// left as they are.
void ReportQueue::wantAllPages(quint64 id) {
    if (const auto run = m_runs.value(id); run && run->pages) {
        run->allPages = true;
        m_pump.start();
    }
}

// Hands the file over once: the bytes are moved out and the run is removed, so a second call for
// the same id gives nothing. Previews and unfinished runs give nothing either, and stay.
std::optional<QByteArray> ReportQueue::takeFile(quint64 id) {
    const auto run = m_runs.value(id);
    if (!run || run->kind != RunKind::File || run->state != RunView::State::Done) {
        return std::nullopt;
    }
    QByteArray file = std::move(run->file);
    m_runs.remove(id);
    return file;
}

int ReportQueue::working() const {
    // A preview waiting for its pages to be asked for keeps its place: it holds its list.
    return static_cast<int>(std::count_if(m_runs.cbegin(), m_runs.cend(), [](const auto& run) {
        return run->state == RunView::State::Running;
    }));
}

bool ReportQueue::anyNeedsWork() const {
    return std::any_of(m_runs.cbegin(), m_runs.cend(),
                       [this](const auto& run) { return run->needsWork(m_settings.pagesAhead); });
}

void ReportQueue::startWaiting() {
    // A run whose start fails is no longer Running and frees its place at once, so the loop goes
    // on to the next.
    while (!m_waiting.isEmpty() && working() < m_settings.maxRunning) {
        const std::shared_ptr<Run> run = m_runs.value(m_waiting.takeFirst());
        if (!run) {
            continue;
        }
        start(*run);
        // The places of the others moved (a copy: an answer to one may end another).
        const QList<quint64> moved = m_waiting;
        for (const quint64 other : moved) {
            if (const std::shared_ptr<Run> waiting = m_runs.value(other)) {
                // The position is part of what view() reports, so a move in the line counts as a
                // change.
                ++waiting->version;
                emit changed(other);
            }
        }
    }
    if (anyNeedsWork()) {
        m_pump.start();
    }
}

// Opens the run's own connection, assembles the list on the application server and prepares pages
// or a writer, without reading rows into them yet. Any exception here ends the run as Failed with
// its message instead of reaching the caller.
void ReportQueue::start(Run& run) {
    run.state = RunView::State::Running;
    ++run.version;
    try {
        run.database = std::make_unique<dtmDBGeral>(m_database);
        run.model = std::make_unique<rules::RelPratoEquiModel>(nullptr, run.database.get());
        run.model->setOperator(run.operatorCode);
        run.model->create();
        run.model->choice = run.checked;
        run.model->state = run.selection;
        run.params = std::make_unique<ReportParams>(run.definition->parameters);
        rules::ParametersOf<ReportParams> parameters(*run.params);
        // The checks again, then the list on the application server: from here on it is held.
        run.listHeld = true;
        // listHeld is set before this call, not after: if it throws partway, end() still asks for
        // the list to be deleted.
        run.model->assemble(parameters);
        // The dish lookups of the checks let go of their results before the report's statement
        // is read a slice at a time on the same connection.
        run.model->closeDishQueries();
        run.reader = std::make_unique<host::ReportReader>(
            *run.params, *run.definition, *run.database, QDateTime::currentDateTime(), nullptr);
        run.reader->data.author = run.operatorCode;
        if (run.kind == RunKind::Preview) {
            run.pages = std::make_unique<report::PageModel>(run.reader->data);
        } else {
            // The format was checked against the table's when the link was read.
            const host::OutputFormat& format =
                *host::outputFormatOf(QStringLiteral("pratos-equivalentes.") + run.format);
            if (format.kind == host::OutputFormat::Kind::Workbook) {
                // The workbook is written to a file in a temporary folder, which slice reads back
                // into memory at the end.
                run.folder = std::make_unique<QTemporaryDir>();
                if (!run.folder->isValid()) {
                    throw HostError(QStringLiteral("cannot make a folder for the workbook"));
                }
                // The workbook library's work on a row costs more than its reading: on a thread
                // of its own beside the reading, as the desktop's save does.
                run.writer = report::threadedWriter(
                    format.workbookWriter(run.reader->data,
                                          run.folder->filePath(QStringLiteral("relatorio.xlsx")),
                                          nullptr),
                    run.reader->data.fields.size(), nullptr);
            } else {
                // The other formats are streamed straight into run.file, so buffer and file must
                // outlive the writer.
                run.buffer = std::make_unique<QBuffer>(&run.file);
                run.buffer->open(QIODevice::WriteOnly);
                run.writer = format.streamWriter(run.reader->data, *run.buffer, nullptr);
            }
        }
    } catch (const rules::Refusal& refusal) {
        end(run, RunView::State::Failed, refusal.message());
    } catch (const std::exception& error) {
        end(run, RunView::State::Failed, reasonOf(error));
    }
    emit changed(run.id);
}

void ReportQueue::pump() {
    // A copy of the ids, each looked up again below, because a listener of `changed` may cancel
    // runs while the loop goes round. Every run that needs work gets one slice per turn, so a long
    // report does not hold up a short one.
    const QList<quint64> ids = m_runs.keys();
    bool worked = false;
    for (const quint64 id : ids) {
        const std::shared_ptr<Run> run = m_runs.value(id);
        if (!run || !run->needsWork(m_settings.pagesAhead)) {
            continue;
        }
        worked = true;
        bool changed = false;
        try {
            changed = slice(*run);
        } catch (const std::exception& error) {
            end(*run, RunView::State::Failed, reasonOf(error));
            changed = true;
        }
        // A failed run has lost its reader in end(), which had already stored the final number of
        // rows.
        if (run->reader) {
            run->rows = static_cast<qint64>(run->reader->rowsRead());
        }
        if (changed) {
            ++run->version;
            emit this->changed(id);
        }
    }
    startWaiting();
    publish();
    if (!worked || !anyNeedsWork()) {
        m_pump.stop();
    }
}

// Works on one run for about kSliceMs and returns whether a viewer would notice a difference. The
// time is checked between batches, so one slow batch can take longer.
bool ReportQueue::slice(Run& run) {
    QElapsedTimer clock;
    clock.start();
    if (run.kind == RunKind::File) {
        bool more = true;
        while (more && clock.elapsed() < kSliceMs) {
            more = run.reader->read(kRowSlice,
                                    [&run](const QString* values) { run.writer->add(values); });
        }
        if (!more) {
            // All rows are read, so the list is given back before the writer finishes, which need
            // not delay its deletion.
            release(run);
            // Finishing comes before the bytes are used, and the writer goes before the folder and
            // buffer it writes to.
            run.writer->finish();
            run.writer.reset();
            if (run.folder) {
                QFile workbook(run.folder->filePath(QStringLiteral("relatorio.xlsx")));
                if (!workbook.open(QIODevice::ReadOnly)) {
                    throw HostError(workbook.errorString());
                }
                // The whole workbook must be in memory before the folder is reset, since that
                // deletes it from the disk.
                run.file = workbook.readAll();
                run.folder.reset();
            }
            run.buffer.reset();
            end(run, RunView::State::Done);
        }
        return true;
    }
    const int before = run.pages->pageCount();
    const size_t read = run.reader->rowsRead();
    while (run.needsWork(m_settings.pagesAhead) && clock.elapsed() < kSliceMs) {
        // Lays out from the rows already held first; when that yields nothing and rows remain,
        // another batch is read and the loop tries again. Passing done() tells the page model
        // whether more rows can still come.
        if (!run.pages->layOutNext(run.reader->done()) && !run.reader->done()) {
            run.reader->readSome(kRowSlice);
        }
    }
    // Every row is held: the list has served its purpose.
    if (run.reader->done() && run.listHeld) {
        release(run);
    }
    if (run.pages->complete()) {
        run.pictures.clear();  // painted again with their "Página n de m"
        end(run, RunView::State::Done);
    }
    // The state is compared too: the last step may finish the preview without a new page or row.
    return run.pages->pageCount() != before || run.reader->rowsRead() != read ||
           run.state != RunView::State::Running;
}

// The one way a run reaches Done, Failed or Cancelled. The list is released first, while model and
// connection still exist, and the number of rows is stored before the reader may go.
void ReportQueue::end(Run& run, RunView::State state, const QString& message) {
    release(run);
    if (run.reader) {
        run.rows = static_cast<qint64>(run.reader->rowsRead());
    }
    run.state = state;
    run.message = message;
    ++run.version;
    if (state != RunView::State::Done) {
        // Pages and writer are built over the reader's data, so they go before it.
        run.pages.reset();
        run.writer.reset();
        run.reader.reset();
        run.pictures.clear();
    } else if (run.kind == RunKind::File) {
        run.reader.reset();
    }
    // A finished preview keeps its reader, because its pages are painted from those rows, and with
    // it the connection. Otherwise the connection closes here, after the reader that used it.
    if (!run.reader) {
        run.database.reset();
    }
    emit changed(run.id);
}

// Gives back the list and closes the model. A second call finds no model and does nothing, so
// slice, end and the destructor can each call it without asking who came first.
void ReportQueue::release(Run& run) {
    if (!run.model) {
        return;
    }
    if (run.listHeld) {
        // A list that cannot be deleted is logged with run and operator, and the run still ends
        // normally; letting the exception out would break end() halfway or escape from the
        // destructor.
        try {
            run.model->releaseList();
        } catch (const std::exception& error) {
            qWarning().noquote() << "the selection list of run" << run.id << "of"
                                 << run.operatorCode << "could not be deleted:" << reasonOf(error);
        }
        run.listHeld = false;
    }
    run.model->close();
    run.model.reset();
}

// Called after submit, cancel and each pump. takeFile needs no call, since a finished run counts
// neither as running nor as waiting.
void ReportQueue::publish() {
    m_metrics.setReports(working(), waiting());
}

}  // namespace web
