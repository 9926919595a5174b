// pla90100-report: saves the "Relatório de Pratos Equivalentes" without a person, by driving the
// same screen offscreen from command-line choices.

#include "demo.h"
#include "host/data/env.h"
#include "host/data/errors.h"
#include "host/data/hostcontext.h"
#include "host/data/translations.h"
#include "host/widgets/report/outputformats.h"
#include "packageloader.h"
#include "screen_driver.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <syslog.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

namespace {

constexpr int kSaved = 0;
constexpr int kFailed = 1;
constexpr int kRefused = 2;
constexpr int kSavedListKept = 3;
// How long a stop may take: a run that cannot reach its next progress report (its output
// blocked) ends anyway.
constexpr unsigned kStopGraceSeconds = 5;

// SIGTERM or SIGINT: the run stops at its next progress report and deletes its selection list
// on the way out, and the program then ends by the signal; a second one ends it at once.
void onStopSignal(int signal) {
    if (batch::stopRequested() != 0) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    batch::requestStop(signal);
    ::alarm(kStopGraceSeconds);
}

// Looks the text up under one fixed context, which translations must use too. Before a translator
// is installed it returns the text unchanged.
QString tr(const char* text) {
    return QCoreApplication::translate("pla90100-report", text);
}

// The text with its control characters written as escapes ("\x1b"), so that what came in an
// argument (a code, a file name) cannot move the cursor, clear the terminal or start a line.
QString printable(const QString& text) {
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control) {
            shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        } else {
            shown += c;
        }
    }
    return shown;
}

void say(const QString& line) {
    std::fprintf(stderr, "pla90100-report: %s\n", qUtf8Printable(printable(line)));
}

// Where the framework's log ("pla90100.*" categories: a failed call's method, an odd answer let
// pass) goes: on stderr beside the progress when that was asked for, else to the system log, so
// a run that succeeds writes nothing on stderr. Other messages keep Qt's handling.
bool g_logOnStderr = false;
QtMessageHandler g_qtHandler = nullptr;

void batchLog(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (context.category == nullptr || std::strncmp(context.category, "pla90100.", 9) != 0) {
        if (g_qtHandler != nullptr) {
            g_qtHandler(type, context, message);
        } else {
            std::fprintf(stderr, "%s\n", qUtf8Printable(message));
        }
        return;
    }
    const QString line = printable(message);
    if (g_logOnStderr) {
        std::fprintf(stderr, "pla90100-report: [%s] %s\n", context.category, qUtf8Printable(line));
        return;
    }
    const int priority = type == QtDebugMsg     ? LOG_DEBUG
                         : type == QtInfoMsg    ? LOG_INFO
                         : type == QtWarningMsg ? LOG_WARNING
                                                : LOG_ERR;
    syslog(LOG_USER | priority, "[%s] %s", context.category, qUtf8Printable(line));
}

// An argument's bytes as the shell gave them, those that are not text in the locale's encoding
// as "\xNN".
QString bytesShown(const QByteArray& raw) {
    QString shown;
    for (const char byte : raw) {
        const auto value = static_cast<unsigned char>(byte);
        if (value < 0x20 || value >= 0x7f) {
            shown += QStringLiteral("\\x%1").arg(value, 2, 16, QLatin1Char('0'));
        } else {
            shown += QLatin1Char(byte);
        }
    }
    return shown;
}

// Qt reads the arguments as UTF-8 (its locale encoding), and a byte that is not valid there becomes
// U+FFFD: a file name so changed would be saved under another name. Such an argument is refused;
// empty when every argument is text.
QString undecodableArgument(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const QByteArray raw(argv[i]);
        if (QString::fromLocal8Bit(raw).toLocal8Bit() == raw) {
            continue;
        }
        const QByteArray previous = i > 1 ? QByteArray(argv[i - 1]) : QByteArray();
        if (previous == "--output" || raw.startsWith("--output=")) {
            return QCoreApplication::translate(
                       "pla90100-report",
                       "--output: o nome de arquivo %1 não é texto UTF-8, a codificação em que o "
                       "programa lê os argumentos; nada foi salvo")
                .arg(bytesShown(raw.startsWith("--output=") ? raw.mid(9) : raw));
        }
        return QCoreApplication::translate(
                   "pla90100-report",
                   "o argumento %1 não é texto UTF-8, a codificação em que o programa lê os "
                   "argumentos")
            .arg(bytesShown(raw));
    }
    return {};
}

// Returns the status so that main can report and leave in one statement.
int fail(const QString& message) {
    say(message);
    return kFailed;
}

// "all" for every code, else the codes separated by commas.
std::optional<QStringList> codeList(const QString& value) {
    // No value means every code, which differs from an empty list: "," gives a list with nothing
    // in it. The Portuguese words count as "all" too, whatever their case.
    if (value.trimmed().compare(QLatin1String("all"), Qt::CaseInsensitive) == 0 ||
        value.trimmed().compare(QLatin1String("todos"), Qt::CaseInsensitive) == 0 ||
        value.trimmed().compare(QLatin1String("todas"), Qt::CaseInsensitive) == 0) {
        return std::nullopt;
    }
    QStringList codes;
    // "01, 02,,03" gives 01, 02 and 03: empty parts are dropped and blanks around a code are
    // trimmed.
    for (const QString& code : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        codes.append(code.trimmed());
    }
    return codes;
}

// Progress on one line of stderr, rewritten in place on a terminal, at most a few times a second.
class ProgressLine {
public:
    // The clock starts with the object, so the time in the summary counts from its construction in
    // main and leaves out the start of the demo server.
    explicit ProgressLine(bool terminal) : m_terminal(terminal) { m_clock.start(); }
    void operator()(int done, int total) {
        // m_last is invalid until the first report, which is therefore shown at once. After that,
        // reports within 200 ms of the last one shown are dropped: of calls at 0, 150 and 210 ms,
        // the first and third appear. The final count can be among those dropped.
        if (m_last.isValid() && m_last.elapsed() < 200) {
            return;
        }
        m_last.start();
        // A total of zero means the rows are still being read and their number is not known yet.
        const QString text = total > 0 ? tr("gravando: %1 de %2 linhas").arg(done).arg(total)
                                       : tr("lendo: %1 linhas").arg(done);
        if (m_terminal) {
            // The carriage return goes back to the start of the line, and padding to 40 lets a
            // shorter text cover a longer one before it. stderr is not buffered, so the text shows
            // without a line break.
            std::fprintf(stderr, "\rpla90100-report: %-40s", qUtf8Printable(text));
            m_pending = true;
        } else {
            say(text);
        }
    }
    // Ends the rewritten line before anything else is written.
    void finish() {
        // Does nothing when no line is open, so it can be called whether or not progress was
        // shown.
        if (m_pending) {
            std::fprintf(stderr, "\n");
            m_pending = false;
        }
    }
    qint64 elapsedMs() const { return m_clock.elapsed(); }

private:
    bool m_terminal;
    bool m_pending = false;
    QElapsedTimer m_clock;
    QElapsedTimer m_last;
};

// Pages of a PDF as Qt writes it: one "/Type /Page" object per page.
int pdfPages(const QString& path) {
    QFile file(path);
    // An unreadable file counts as 0 pages, which makes the summary leave the pages out.
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QByteArray bytes = file.readAll();
    // The lookahead rejects a letter after "Page", so the "/Type /Pages" node that groups the
    // pages is not counted: three pages under one such node give 3.
    static const QRegularExpression page(QStringLiteral("/Type\\s*/Page(?![a-zA-Z])"));
    // Latin-1 maps each byte to one character, so the binary parts of the file cannot upset the
    // search.
    return static_cast<int>(QString::fromLatin1(bytes).count(page));
}

// The options of the batch front end, with their help texts.
struct BatchOptions {
    QCommandLineOption config{QStringLiteral("config"), tr("Arquivo de configuração (INI)."),
                              tr("ARQUIVO")};
    QCommandLineOption demoOption{
        QStringLiteral("demo"),
        tr("Usa a demonstração embutida, com um servidor de aplicação iniciado para a execução.")};
    QCommandLineOption group{QStringLiteral("group"),
                             tr("Código do agrupamento de filial (padrão: nenhum)."), tr("CÓDIGO")};
    QCommandLineOption branches{QStringLiteral("branches"),
                                tr("all (todas), ou os códigos de filial c1,c2 (padrão: all)."),
                                tr("LISTA"), QStringLiteral("all")};
    QCommandLineOption services{
        QStringLiteral("services"),
        tr("all (todos), ou as chaves filial-serviço s1,s2 como a lista de serviços as mostra "
           "(padrão: all)."),
        tr("LISTA"), QStringLiteral("all")};
    QCommandLineOption from{QStringLiteral("from"), tr("Código do prato principal inicial."),
                            tr("CÓDIGO")};
    QCommandLineOption to{QStringLiteral("to"), tr("Código do prato principal final."),
                          tr("CÓDIGO")};
    QCommandLineOption origins{
        QStringLiteral("origins"),
        tr("Origens mostradas, quaisquer de P (padrão), F (filial), S (serviço); vazio para "
           "nenhuma (padrão: PFS)."),
        tr("LETRAS"), QStringLiteral("PFS")};
    QCommandLineOption report{
        QStringLiteral("report"),
        tr("Título ou nome de arquivo do relatório (padrão: o primeiro da lista)."), tr("NOME")};
    QCommandLineOption output{QStringLiteral("output"),
                              tr("Arquivo a salvar: %1.").arg(host::outputEndingsText()),
                              tr("ARQUIVO")};
    QCommandLineOption progressOption{
        QStringLiteral("progress"),
        tr("Mostra o andamento em stderr e, ao final, uma linha de resumo (sempre num terminal).")};
};

// Sets up the environment the offscreen screen needs; the runtime folder made here, if any,
// lives as long as the returned object.
std::unique_ptr<QTemporaryDir> prepareEnvironment() {
    // Nothing is shown: the screen runs offscreen unless a platform was asked for.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        // Qt reads this variable when the QApplication is built, so this function must run before
        // that.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Schedulers and services often run without a runtime folder; Qt would warn on stderr.
    std::unique_ptr<QTemporaryDir> runtimeDir;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        runtimeDir = std::make_unique<QTemporaryDir>(QDir::tempPath() +
                                                     QStringLiteral("/pla90100-report-XXXXXX"));
        // When the folder could not be made, the variable stays unset and the run goes on without
        // it.
        if (runtimeDir->isValid()) {
            // Qt expects a runtime folder that only its owner can use, and warns about other
            // permissions.
            QFile::setPermissions(runtimeDir->path(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir->path()));
        }
    }
    // Null when the variable was already set. The caller must hold the result while the
    // application lives, as its destructor deletes the folder.
    return runtimeDir;
}

// The closing line of a saved report: rows, pages of a PDF, file and time taken.
void saySummary(const batch::Choices& choices, const batch::Outcome& outcome,
                const ProgressLine& progress) {
    // Only a PDF has its pages counted; 0 stands for other formats and keeps the pages out of the
    // line.
    const int pages = choices.output.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive)
                          ? pdfPages(choices.output)
                          : 0;
    // Brazilian format whatever the system's locale: 2345 ms is written as "2,3".
    const QLocale portuguese(QLocale::Portuguese, QLocale::Brazil);
    QString summary = tr("linhas: %1").arg(outcome.rows);
    if (pages > 0) {
        summary += tr(", páginas: %1").arg(pages);
    }
    say(summary +
        tr(", salvo em %1 em %2 s")
            .arg(QDir::toNativeSeparators(choices.output),
                 portuguese.toString(static_cast<double>(progress.elapsedMs()) / 1000.0, 'f', 1)));
}

// The exit status for how the run ended, with its closing message.
int exitStatus(const batch::Outcome& outcome, const batch::Choices& choices, bool showProgress,
               const ProgressLine& progress) {
    switch (outcome.kind) {
        case batch::Outcome::Saved:
            if (showProgress) {
                saySummary(choices, outcome, progress);
            }
            return kSaved;
        case batch::Outcome::SavedNotReleased:
            say(tr("o relatório foi salvo completo em %1, mas a lista de seleção não pôde ser "
                   "apagada no servidor de aplicação: %2")
                    .arg(QDir::toNativeSeparators(choices.output), outcome.message));
            return kSavedListKept;
        case batch::Outcome::Refused:
            if (outcome.shownByScreen) {
                std::fprintf(stderr, "%s\n", qUtf8Printable(printable(outcome.message)));
            } else {
                say(outcome.message);
            }
            return kRefused;
        case batch::Outcome::Failed:
            break;
    }
    return fail(outcome.message);
}

// Why the arguments cannot be used as given, before anything runs; empty when they can.
QString refusedArguments(const QCommandLineParser& parser, const BatchOptions& o, int argc,
                         char** argv) {
    if (QString undecodable = undecodableArgument(argc, argv); !undecodable.isEmpty()) {
        return undecodable;
    }
    if (!parser.positionalArguments().isEmpty()) {
        return tr("argumento inesperado %1").arg(parser.positionalArguments().first());
    }
    if (parser.isSet(o.config) && parser.isSet(o.demoOption)) {
        return tr("--config e --demo não podem ser usados juntos");
    }
    if (!parser.isSet(o.config) && !parser.isSet(o.demoOption) &&
        qEnvironmentVariableIsEmpty("PLA90100_CONFIG")) {
        return tr(
            "falta a configuração: use --config ARQUIVO (ou defina PLA90100_CONFIG) ou "
            "--demo");
    }
    if (!parser.isSet(o.output) || parser.value(o.output).isEmpty()) {
        return tr("--output ARQUIVO é obrigatório");
    }
    return {};
}

// The program, its windows and its demo server let go of before it returns.
int runBatch(int argc, char** argv) {
    const auto runtimeDir = prepareEnvironment();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("pla90100-report"));
    QApplication::setApplicationVersion(QStringLiteral(PLA90100_VERSION));
    host::installTranslations();

    QCommandLineParser parser;
    parser.setApplicationDescription(
        tr("Salva o relatório de pratos equivalentes conduzindo a tela do relatório com as "
           "escolhas dadas.\nSituação de saída: 0 salvo; 2 uma escolha foi recusada (a mensagem "
           "da tela em stderr); 3 salvo, mas a lista de seleção não pôde ser apagada; 4 "
           "interrompido por SIGTERM ou SIGINT "
           "(nada salvo, a lista apagada); 1 qualquer outra falha."));
    parser.addOption({{QStringLiteral("h"), QStringLiteral("help")}, tr("Mostra esta ajuda.")});
    parser.addOption(
        {{QStringLiteral("v"), QStringLiteral("version")}, tr("Mostra a versão do programa.")});
    const BatchOptions o;
    parser.addOptions({o.config, o.demoOption, o.group, o.branches, o.services, o.from, o.to,
                       o.origins, o.report, o.output, o.progressOption});
    if (!parser.parse(QCoreApplication::arguments())) {
        return fail(parser.errorText());
    }
    if (parser.isSet(QStringLiteral("help"))) {
        std::fprintf(stdout, "%s", qUtf8Printable(parser.helpText()));
        return kSaved;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::fprintf(stdout, "pla90100-report %s\n", PLA90100_VERSION);
        return kSaved;
    }

    if (const QString refused = refusedArguments(parser, o, argc, argv); !refused.isEmpty()) {
        return fail(refused);
    }
    const QString originLetters = parser.value(o.origins).toUpper();
    for (QChar letter : originLetters) {
        if (!QStringLiteral("PFS").contains(letter)) {
            return fail(tr("--origins aceita apenas as letras P, F e S"));
        }
    }

    batch::Choices choices;
    choices.group = parser.value(o.group).trimmed();
    choices.branches = codeList(parser.value(o.branches));
    choices.services = codeList(parser.value(o.services));
    choices.from = parser.value(o.from).trimmed();
    choices.to = parser.value(o.to).trimmed();
    choices.origins = originLetters;
    choices.report = parser.value(o.report);
    choices.output = QFileInfo(parser.value(o.output)).absoluteFilePath();

    std::unique_ptr<demo::DemoSession> demoSession;
    try {
        QString settings = parser.value(o.config);
        if (parser.isSet(o.demoOption)) {
            demoSession = std::make_unique<demo::DemoSession>();
            settings = demoSession->configFile();
        }
        if (!settings.isEmpty()) {
            qputenv("PLA90100_CONFIG", QFileInfo(settings).absoluteFilePath().toLocal8Bit());
        }
        host::HostContext::current().setEnvironment(HostEnvironment::fromDefaultSources());
    } catch (const SettingsError& e) {
        say(e.message());  // a settings file refused is a choice refused
        return kRefused;
    } catch (const std::exception& e) {
        return fail(QString::fromLocal8Bit(e.what()));
    }

    const bool showProgress = parser.isSet(o.progressOption) || isatty(fileno(stderr)) != 0;
    g_logOnStderr = showProgress;
    openlog("pla90100-report", LOG_PID, LOG_USER);
    std::signal(SIGTERM, onStopSignal);
    std::signal(SIGINT, onStopSignal);
    g_qtHandler = qInstallMessageHandler(batchLog);
    ProgressLine progress(isatty(fileno(stderr)) != 0);
    batch::ProgressSink sink;
    if (showProgress) {
        sink = [&progress](int done, int total) { progress(done, total); };
    }
    batch::Session session(choices, sink);
    std::optional<batch::Outcome> outcome;
    // IniProc shows the screen modally: it is driven from inside its own event loop, then closed.
    QTimer::singleShot(0, [&session, &outcome] {
        QWidget* screen = batch::findScreen();
        outcome = session.drive(screen);
        if (screen != nullptr) {
            screen->close();
        }
    });
    PackageLoader loader;
    QString error;
    if (!loader.open(QStringLiteral("PLA90100"), &error)) {
        return fail(error);
    }
    loader.unloadAll();
    progress.finish();
    // Stopped before the file was complete: the output was abandoned as a cancel abandons it,
    // and the screen deleted its list after it.
    const bool saved = outcome && (outcome->kind == batch::Outcome::Saved ||
                                   outcome->kind == batch::Outcome::SavedNotReleased);
    if (const int signal = batch::stopRequested(); signal != 0 && !saved) {
        say(tr("interrompido pelo sinal %1; nada foi salvo").arg(signal));
        return kFailed;
    }

    if (!outcome) {
        // The screen never showed: creating it failed and was reported.
        const QStringList errors = session.errors();
        if (errors.isEmpty()) {
            return fail(tr("a tela do relatório não abriu"));
        }
        for (const QString& shown : errors) {
            say(shown);
        }
        return kFailed;
    }
    return exitStatus(*outcome, choices, showProgress, progress);
}

}  // namespace

int main(int argc, char** argv) {
    const int status = runBatch(argc, argv);
    // Asked to stop: once everything is let go of, the program ends by the signal, as its parent
    // expects of a program it signalled.
    if (const int signal = batch::stopRequested(); signal != 0) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
    return status;
}
