// IniProc until the screen is shown, in a fresh process each time, against the floor: an empty
// QDialog holding the same widgets (the same classes, places and captions, Qt's default font),
// built and shown in a fresh process the same way. The two alternate, round by round.
//
//   bench_screen_open [rounds]      (default 15)
//
// "Shown" is the end of the window's first paint: a zero timer posted from the first paint
// event of the window runs once every widget of that paint has been drawn.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLibrary>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// The Qt class a widget is made of, most derived first; "" for widgets not copied.
const char* const kClasses[] = {"QGroupBox",   "QCheckBox",   "QRadioButton",
                                "QToolButton", "QPushButton", "QComboBox",
                                "QLineEdit",   "QLabel",      "QFrame"};

QString baseClass(const QWidget* widget) {
    for (const char* name : kClasses) {
        if (widget->inherits(name)) {
            return QLatin1String(name);
        }
    }
    return QStringLiteral("QWidget");
}

bool isContainer(const QString& kind) {
    return kind == QStringLiteral("QGroupBox") || kind == QStringLiteral("QFrame") ||
           kind == QStringLiteral("QWidget");
}

void describe(const QWidget* parent, int parentIndex, QJsonArray& out) {
    for (QObject* child : parent->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget == nullptr || widget->isWindow()) {
            continue;
        }
        const QString kind = baseClass(widget);
        QJsonObject item;
        item[QStringLiteral("class")] = kind;
        item[QStringLiteral("parent")] = parentIndex;
        const QRect r = widget->geometry();
        item[QStringLiteral("geometry")] = QJsonArray{r.x(), r.y(), r.width(), r.height()};
        item[QStringLiteral("visible")] = !widget->isHidden();
        const QVariant text =
            widget->property(kind == QStringLiteral("QGroupBox") ? "title" : "text");
        item[QStringLiteral("text")] = text.toString();
        const int index = static_cast<int>(out.size());
        out.append(item);
        if (isContainer(kind)) {
            describe(widget, index, out);
        }
    }
}

QWidget* make(const QString& kind, const QString& text, QWidget* parent) {
    if (kind == QStringLiteral("QGroupBox"))
        return new QGroupBox(text, parent);
    if (kind == QStringLiteral("QCheckBox"))
        return new QCheckBox(text, parent);
    if (kind == QStringLiteral("QRadioButton"))
        return new QRadioButton(text, parent);
    if (kind == QStringLiteral("QToolButton"))
        return new QToolButton(parent);
    if (kind == QStringLiteral("QPushButton"))
        return new QPushButton(text, parent);
    if (kind == QStringLiteral("QComboBox"))
        return new QComboBox(parent);
    if (kind == QStringLiteral("QLineEdit"))
        return new QLineEdit(text, parent);
    if (kind == QStringLiteral("QLabel"))
        return new QLabel(text, parent);
    if (kind == QStringLiteral("QFrame"))
        return new QFrame(parent);
    return new QWidget(parent);
}

// Ends the run at the end of the first paint of `window`, calling `atShown` then.
class ShownWatch : public QObject {
public:
    explicit ShownWatch(std::function<void(QDialog*)> atShown) : m_atShown(std::move(atShown)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!m_armed && event->type() == QEvent::Paint) {
            auto* dialog = qobject_cast<QDialog*>(watched);
            if (dialog != nullptr && dialog->isWindow()) {
                m_armed = true;
                QTimer::singleShot(0, dialog, [this, dialog] {
                    m_atShown(dialog);
                    dialog->reject();
                });
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void(QDialog*)> m_atShown;
    bool m_armed = false;
};

int runScreen(const QString& describeTo) {
    QLibrary package(QStringLiteral(PLA90100_PACKAGE));
    auto* entry = reinterpret_cast<void (*)()>(package.resolve("IniProc"));
    if (entry == nullptr) {
        std::fprintf(stderr, "IniProc not found: %s\n", qPrintable(package.errorString()));
        return 1;
    }
    QElapsedTimer clock;
    double ms = -1;
    ShownWatch watch([&](QDialog* dialog) {
        ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        if (!describeTo.isEmpty()) {
            QJsonArray items;
            describe(dialog, -1, items);
            QJsonObject root;
            root[QStringLiteral("size")] = QJsonArray{dialog->width(), dialog->height()};
            root[QStringLiteral("title")] = dialog->windowTitle();
            root[QStringLiteral("widgets")] = items;
            QFile file(describeTo);
            if (file.open(QIODevice::WriteOnly)) {
                file.write(QJsonDocument(root).toJson());
            }
        }
    });
    qApp->installEventFilter(&watch);
    clock.start();
    entry();
    std::printf("%.3f\n", ms);
    return ms < 0 ? 1 : 0;
}

int runDialog(const QString& from) {
    QFile file(from);
    if (!file.open(QIODevice::ReadOnly)) {
        return 1;
    }
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    QElapsedTimer clock;
    double ms = -1;
    ShownWatch watch([&](QDialog*) { ms = static_cast<double>(clock.nsecsElapsed()) / 1e6; });
    qApp->installEventFilter(&watch);
    clock.start();
    QDialog dialog;
    dialog.setWindowTitle(root[QStringLiteral("title")].toString());
    std::vector<QWidget*> made;
    for (const QJsonValue& value : root[QStringLiteral("widgets")].toArray()) {
        const QJsonObject item = value.toObject();
        const int parent = item[QStringLiteral("parent")].toInt();
        QWidget* widget =
            make(item[QStringLiteral("class")].toString(), item[QStringLiteral("text")].toString(),
                 parent < 0 ? &dialog : made[static_cast<size_t>(parent)]);
        const QJsonArray g = item[QStringLiteral("geometry")].toArray();
        widget->setGeometry(g[0].toInt(), g[1].toInt(), g[2].toInt(), g[3].toInt());
        widget->setVisible(item[QStringLiteral("visible")].toBool());
        made.push_back(widget);
    }
    const QJsonArray size = root[QStringLiteral("size")].toArray();
    dialog.setFixedSize(size[0].toInt(), size[1].toInt());
    dialog.exec();
    std::printf("%.3f\n", ms);
    return ms < 0 ? 1 : 0;
}

double child(const QStringList& arguments, const QProcessEnvironment& environment) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QCoreApplication::applicationFilePath(), arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        std::fprintf(stderr, "child %s failed\n", qPrintable(arguments.join(QLatin1Char(' '))));
        return -1;
    }
    return process.readAllStandardOutput().trimmed().toDouble();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && qstrcmp(argv[1], "--child") == 0 && argc >= 3) {
        QApplication app(argc, argv);
        const QString mode = QString::fromLocal8Bit(argv[2]);
        const QString file = argc >= 4 ? QString::fromLocal8Bit(argv[3]) : QString();
        if (mode == QStringLiteral("screen")) {
            return runScreen(file);
        }
        return runDialog(file);
    }
    QCoreApplication app(argc, argv);
    const int rounds = argc >= 2 ? qMax(1, QString::fromLocal8Bit(argv[1]).toInt()) : 15;
    QTemporaryDir dir;
    // The screen's settings: the application server's port has nothing listening, so the
    // screen's connect fails at once and quietly (the screen does not insist on its link).
    const QString ini = dir.filePath(QStringLiteral("bench.ini"));
    {
        QFile file(ini);
        file.open(QIODevice::WriteOnly);
        file.write("[Environment]\nWebURL=127.0.0.1\nWebPort=1\n");
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PLA90100_CONFIG"), ini);
    if (!environment.contains(QStringLiteral("QT_QPA_PLATFORM"))) {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }
    const QString layout = dir.filePath(QStringLiteral("layout.json"));
    if (child({QStringLiteral("--child"), QStringLiteral("screen"), layout}, environment) < 0) {
        return 1;
    }
    std::vector<double> screen;
    std::vector<double> dialog;
    for (int round = 0; round < rounds; ++round) {
        dialog.push_back(
            child({QStringLiteral("--child"), QStringLiteral("dialog"), layout}, environment));
        screen.push_back(child({QStringLiteral("--child"), QStringLiteral("screen")}, environment));
        if (dialog.back() < 0 || screen.back() < 0) {
            return 1;
        }
    }
    const double s = median(screen);
    const double d = median(dialog);
    std::printf(
        "rounds: %d (fresh process each)\nempty QDialog, same widgets, until shown: median %.2f ms "
        "(min %.2f)\nIniProc until shown: median %.2f ms (min %.2f)\nratio IniProc / empty "
        "dialog: %.2f\n",
        rounds, d, *std::min_element(dialog.begin(), dialog.end()), s,
        *std::min_element(screen.begin(), screen.end()), d > 0 ? s / d : 0.0);
    return 0;
}
