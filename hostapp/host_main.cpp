// pla90100-host: the food-service application's main window, from whose menu the report
// screens are opened.

#include "demo.h"
#include "host/data/env.h"
#include "host/data/errors.h"
#include "host/data/hostcontext.h"
#include "host/data/translations.h"
#include "packageloader.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// The frame from which report screens are opened. It keeps no screen itself: it passes a code to
// the PackageLoader and shows the error if that fails.
class MainWindow : public QMainWindow {
public:
    explicit MainWindow(PackageLoader& loader) : m_loader(loader) {
        setObjectName(QStringLiteral("mainWindow"));
        setWindowTitle(QStringLiteral("Gestão de Refeições"));
        resize(800, 560);
        auto* welcome =
            new QLabel(QStringLiteral("Escolha um relatório no menu Relatórios."), this);
        welcome->setAlignment(Qt::AlignCenter);
        setCentralWidget(welcome);
        QMenu* reports = menuBar()->addMenu(QStringLiteral("&Relatórios"));
        QAction* equivalents =
            reports->addAction(QStringLiteral("PLA90100 - Relatório de Pratos Equivalentes"));
        equivalents->setObjectName(QStringLiteral("actPLA90100"));
        // Passing this as context ends the connection with the window, so the lambda cannot run on
        // a destroyed one.
        connect(equivalents, &QAction::triggered, this,
                [this] { openScreen(QStringLiteral("PLA90100")); });
        QMenu* file = menuBar()->addMenu(QStringLiteral("&Arquivo"));
        file->addAction(QStringLiteral("Sai&r"), this, &QWidget::close);
    }

    // Shared by the menu entry and the --open option, so both report a failure in the same message
    // box.
    void openScreen(const QString& code) {
        QString error;
        if (!m_loader.open(code, &error)) {
            QMessageBox::critical(this, windowTitle(), error);
        }
    }

private:
    // Not owned: the loader must outlive the window, which main ensures by declaring it first.
    PackageLoader& m_loader;
};

}  // namespace

int main(int argc, char** argv) {
    // The version and the help work without a display, as a terminal over ssh has none.
    for (int i = 1; i < argc; ++i) {
        // Answered before QApplication exists, because making one needs a working display
        // platform.
        if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-v") == 0) {
            std::printf("pla90100-host %s\n", PLA90100_VERSION);
            return 0;
        }
        const bool help = std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0 ||
                          std::strcmp(argv[i], "--help-all") == 0;
        // The help text comes from the parser, which runs after QApplication is made. The
        // offscreen platform is set only when neither a display nor a platform is named, so an
        // explicit choice is kept.
        if (help && qEnvironmentVariableIsEmpty("DISPLAY") &&
            qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
            qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("pla90100-host"));
    QApplication::setApplicationDisplayName(QStringLiteral("Gestão de Refeições"));
    QApplication::setApplicationVersion(QStringLiteral(PLA90100_VERSION));
    // Installed ahead of the parser and the window, so that texts made from here on can be
    // translated.
    host::installTranslations();  // Qt's own dialogs and buttons in Portuguese

    QCommandLineParser parser;
    parser.setApplicationDescription(QCoreApplication::translate(
        "pla90100-host", "Aplicação hospedeira das telas de relatório."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(
        {QStringLiteral("config"),
         QCoreApplication::translate("pla90100-host", "Arquivo de configuração (INI)."),
         QStringLiteral("FILE")});
    parser.addOption(
        {QStringLiteral("demo"),
         QCoreApplication::translate("pla90100-host",
                                     "Usa a demonstração embutida: configuração, banco de "
                                     "dados e servidor de aplicação de demonstração.")});
    parser.addOption({QStringLiteral("open"),
                      QCoreApplication::translate("pla90100-host", "Abre uma tela ao iniciar."),
                      QStringLiteral("CODE")});
    parser.addOption(
        {QStringLiteral("grab"),
         QCoreApplication::translate(
             "pla90100-host", "Com --open: salva uma imagem da tela assim que ela aparece e sai."),
         QStringLiteral("PNG")});
    // Ends the program itself after printing the help or on an unknown option, so nothing below
    // runs then.
    parser.process(app);

    // Declared outside the try block so that the demo's server lives until main returns, through
    // the whole event loop.
    std::unique_ptr<demo::DemoSession> demoSession;
    try {
        QString config = parser.value(QStringLiteral("config"));
        // When both options are given, --demo wins over --config.
        if (parser.isSet(QStringLiteral("demo"))) {
            demoSession = std::make_unique<demo::DemoSession>();
            config = demoSession->configFile();
        }
        if (!config.isEmpty()) {
            // Set before the environment is loaded on the next step; without --config or --demo
            // the variable stays as the user has it.
            qputenv("PLA90100_CONFIG", config.toLocal8Bit());
        }
        host::HostContext::current().setEnvironment(HostEnvironment::fromDefaultSources());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pla90100-host: %s\n", e.what());
        return 1;
    }

    PackageLoader loader;
    MainWindow window(loader);
    window.show();
    if (parser.isSet(QStringLiteral("open"))) {
        const QString code = parser.value(QStringLiteral("open"));
        // Put off until the event loop runs. The screen is modal, so opening it right here would
        // hold up the rest of main, including the start of the grab timer.
        QTimer::singleShot(0, &window, [&window, code] { window.openScreen(code); });
    }
    // Both outlive the event loop, as the timer's lambda holds them by reference.
    int grabStatus = 0;
    QTimer grabTimer;
    if (parser.isSet(QStringLiteral("grab"))) {
        // Waits for the screen to show, saves what it draws, closes it and quits.
        const QString file = parser.value(QStringLiteral("grab"));
        // Looks every 100 ms, since the screen appears only after the loop has started; the timer
        // keeps firing while the modal screen is open.
        grabTimer.setInterval(100);
        QObject::connect(&grabTimer, &QTimer::timeout, &window,
                         [&grabTimer, &grabStatus, &window, file] {
                             QWidget* screen = QApplication::activeModalWidget();
                             // The class check keeps another modal window, such as the error box
                             // of openScreen, from being saved in place of the screen.
                             if (screen == nullptr || !screen->isVisible() ||
                                 !screen->inherits("TfrmDadosGerRel")) {
                                 return;
                             }
                             // Stopped first, so that no later tick saves the image again.
                             grabTimer.stop();
                             if (!screen->grab().save(file)) {
                                 std::fprintf(stderr, "pla90100-host: %s não pôde ser gravado\n",
                                              qPrintable(file));
                                 // A failed save only sets the exit code; the windows are still
                                 // closed, so the program ends either way.
                                 grabStatus = 1;
                             }
                             // The modal screen goes first and then the main window; with the last
                             // window closed, the event loop ends.
                             screen->close();
                             window.close();
                         });
        grabTimer.start();
    }
    const int status = QApplication::exec();
    // Only after the event loop has ended, when no screen is running any more.
    loader.unloadAll();
    // An error from the event loop takes precedence; otherwise a failed grab gives 1 and
    // everything else 0.
    return status != 0 ? status : grabStatus;
}
