// pla90100-report: saves the "Relatório de Pratos Equivalentes" without a person, by driving the
// same screen offscreen from command-line choices.

#include "demo.h"
#include "host/core/env.h"
#include "host/core/hostcontext.h"
#include "packageloader.h"
#include "screen_driver.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <memory>
#include <optional>

namespace {

constexpr int kSaved = 0;
constexpr int kFailed = 1;
constexpr int kRefused = 2;

int fail(const QString& message) {
    std::fprintf(stderr, "pla90100-report: %s\n", qUtf8Printable(message));
    return kFailed;
}

// "all" for every code, else the codes separated by commas.
std::optional<QStringList> codeList(const QString& value) {
    if (value.trimmed().compare(QLatin1String("all"), Qt::CaseInsensitive) == 0) {
        return std::nullopt;
    }
    QStringList codes;
    for (const QString& code : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        codes.append(code.trimmed());
    }
    return codes;
}

}  // namespace

int main(int argc, char** argv) {
    // Nothing is shown: the screen runs offscreen unless a platform was asked for.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("pla90100-report"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Saves the report of equivalent dishes by driving the report screen with the choices "
        "given.\nExit status: 0 saved, 2 a choice was refused (the screen's message on stderr), "
        "1 any other failure."));
    parser.addHelpOption();
    const QCommandLineOption config(QStringLiteral("config"),
                                    QStringLiteral("Settings file (INI)."), QStringLiteral("FILE"));
    const QCommandLineOption demoOption(
        QStringLiteral("demo"), QStringLiteral("Run on the embedded demo, starting its application "
                                               "server for the run."));
    const QCommandLineOption group(QStringLiteral("group"),
                                   QStringLiteral("Branch group code (default: none)."),
                                   QStringLiteral("CODE"));
    const QCommandLineOption branches(QStringLiteral("branches"),
                                      QStringLiteral("all, or branch codes c1,c2 (default: all)."),
                                      QStringLiteral("LIST"), QStringLiteral("all"));
    const QCommandLineOption services(
        QStringLiteral("services"),
        QStringLiteral("all, or branch-service keys s1,s2 as the service list shows them "
                       "(default: all)."),
        QStringLiteral("LIST"), QStringLiteral("all"));
    const QCommandLineOption from(QStringLiteral("from"), QStringLiteral("First main-dish code."),
                                  QStringLiteral("CODE"));
    const QCommandLineOption to(QStringLiteral("to"), QStringLiteral("Last main-dish code."),
                                QStringLiteral("CODE"));
    const QCommandLineOption origins(
        QStringLiteral("origins"),
        QStringLiteral("Origins to show, any of P (standard), F (branch), S (service); empty for "
                       "none (default: PFS)."),
        QStringLiteral("LETTERS"), QStringLiteral("PFS"));
    const QCommandLineOption report(QStringLiteral("report"),
                                    QStringLiteral("Report title or file name (default: the first "
                                                   "listed)."),
                                    QStringLiteral("NAME"));
    const QCommandLineOption output(QStringLiteral("output"),
                                    QStringLiteral("File to save: .pdf, .csv or .html."),
                                    QStringLiteral("FILE"));
    parser.addOptions(
        {config, demoOption, group, branches, services, from, to, origins, report, output});
    parser.process(app);

    if (!parser.positionalArguments().isEmpty()) {
        return fail(
            QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first()));
    }
    if (parser.isSet(config) && parser.isSet(demoOption)) {
        return fail(QStringLiteral("--config and --demo cannot be used together"));
    }
    if (!parser.isSet(output) || parser.value(output).isEmpty()) {
        return fail(QStringLiteral("--output FILE is required"));
    }
    const QString originLetters = parser.value(origins).toUpper();
    for (QChar letter : originLetters) {
        if (!QStringLiteral("PFS").contains(letter)) {
            return fail(QStringLiteral("--origins takes only the letters P, F and S"));
        }
    }

    batch::Choices choices;
    choices.group = parser.value(group).trimmed();
    choices.branches = codeList(parser.value(branches));
    choices.services = codeList(parser.value(services));
    choices.from = parser.value(from).trimmed();
    choices.to = parser.value(to).trimmed();
    choices.origins = originLetters;
    choices.report = parser.value(report);
    choices.output = QFileInfo(parser.value(output)).absoluteFilePath();

    std::unique_ptr<demo::DemoSession> demoSession;
    try {
        QString settings = parser.value(config);
        if (!settings.isEmpty() && !QFileInfo(settings).isReadable()) {
            return fail(QStringLiteral("the settings file %1 cannot be read").arg(settings));
        }
        if (parser.isSet(demoOption)) {
            demoSession = std::make_unique<demo::DemoSession>();
            settings = demoSession->configFile();
        }
        if (!settings.isEmpty()) {
            qputenv("PLA90100_CONFIG", QFileInfo(settings).absoluteFilePath().toLocal8Bit());
        }
        host::HostContext::current().setEnvironment(HostEnvironment::fromDefaultSources());
    } catch (const std::exception& e) {
        return fail(QString::fromLocal8Bit(e.what()));
    }

    batch::Session session(choices);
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

    if (!outcome) {
        // The screen never showed: creating it failed and was reported.
        const QStringList errors = session.errors();
        return fail(errors.isEmpty() ? QStringLiteral("the report screen did not open")
                                     : errors.join(QLatin1Char('\n')));
    }
    switch (outcome->kind) {
        case batch::Outcome::Saved:
            return kSaved;
        case batch::Outcome::Refused:
            if (outcome->shownByScreen) {
                std::fprintf(stderr, "%s\n", qUtf8Printable(outcome->message));
            } else {
                std::fprintf(stderr, "pla90100-report: %s\n", qUtf8Printable(outcome->message));
            }
            return kRefused;
        case batch::Outcome::Failed:
            break;
    }
    return fail(outcome->message);
}
