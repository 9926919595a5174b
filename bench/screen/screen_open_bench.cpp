// IniProc until the screen is shown, in a fresh process each time, against the floor: an empty
// QDialog holding the same widgets (the same classes, places, captions and standard icons, Qt's
// default font), built and shown in a fresh process the same way. The two alternate, round by
// round; wall and CPU time of the process are reported.
//
//   bench_screen_open [rounds]      (default 15)
//
// "Shown" is the end of the window's first paint: a zero timer posted from the first paint
// event of the window runs once every widget of that paint has been drawn.

#include <QAbstractButton>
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
#include <QStyle>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

// CPU time of the process, in milliseconds: on a shared machine the wall time mostly measures
// the other processes, so both are reported.
double cpuMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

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

// Which of the style's standard icons `icon` is, -1 when none: the floor shows the same icons.
int standardIconOf(const QIcon& icon) {
    const QImage image = icon.pixmap(16).toImage();
    for (int sp = 0; sp <= static_cast<int>(QStyle::SP_LineEditClearButton); ++sp) {
        if (QApplication::style()
                ->standardIcon(static_cast<QStyle::StandardPixmap>(sp))
                .pixmap(16)
                .toImage() == image) {
            return sp;
        }
    }
    return -1;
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
        if (auto* button = qobject_cast<QAbstractButton*>(widget);
            button != nullptr && !button->icon().isNull()) {
            item[QStringLiteral("standardIcon")] = standardIconOf(button->icon());
        }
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
                // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks): Qt owns the slot object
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
    double cpu = 0;
    double cpuStart = 0;
    ShownWatch watch([&](QDialog* dialog) {
        ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        cpu = cpuMilliseconds() - cpuStart;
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
    cpuStart = cpuMilliseconds();
    clock.start();
    entry();
    std::printf("%.3f %.3f\n", ms, cpu);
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
    double cpu = 0;
    const double cpuStart = cpuMilliseconds();
    ShownWatch watch([&](QDialog*) {
        ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        cpu = cpuMilliseconds() - cpuStart;
    });
    qApp->installEventFilter(&watch);
    clock.start();
    QDialog dialog;
    dialog.setWindowTitle(root[QStringLiteral("title")].toString());
    std::vector<QWidget*> made;
    for (const auto& value : root[QStringLiteral("widgets")].toArray()) {
        const QJsonObject item = value.toObject();
        const int parent = item[QStringLiteral("parent")].toInt();
        QWidget* widget =
            make(item[QStringLiteral("class")].toString(), item[QStringLiteral("text")].toString(),
                 parent < 0 ? &dialog : made[static_cast<size_t>(parent)]);
        const QJsonArray g = item[QStringLiteral("geometry")].toArray();
        widget->setGeometry(g[0].toInt(), g[1].toInt(), g[2].toInt(), g[3].toInt());
        widget->setVisible(item[QStringLiteral("visible")].toBool());
        const int icon = item[QStringLiteral("standardIcon")].toInt(-1);
        if (auto* button = qobject_cast<QAbstractButton*>(widget); button != nullptr && icon >= 0) {
            button->setIcon(
                QApplication::style()->standardIcon(static_cast<QStyle::StandardPixmap>(icon)));
        }
        made.push_back(widget);
    }
    const QJsonArray size = root[QStringLiteral("size")].toArray();
    dialog.setFixedSize(size[0].toInt(), size[1].toInt());
    dialog.exec();
    std::printf("%.3f %.3f\n", ms, cpu);
    return ms < 0 ? 1 : 0;
}

struct Times {
    double wall = -1;
    double cpu = -1;
};

Times child(const QStringList& arguments, const QProcessEnvironment& environment) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QCoreApplication::applicationFilePath(), arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        std::fprintf(stderr, "child %s failed\n", qPrintable(arguments.join(QLatin1Char(' '))));
        return {};
    }
    const QList<QByteArray> parts = process.readAllStandardOutput().trimmed().split(' ');
    return parts.size() == 2 ? Times{parts[0].toDouble(), parts[1].toDouble()} : Times{};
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
    if (child({QStringLiteral("--child"), QStringLiteral("screen"), layout}, environment).wall <
        0) {
        return 1;
    }
    std::vector<double> screenWall;
    std::vector<double> screenCpu;
    std::vector<double> dialogWall;
    std::vector<double> dialogCpu;
    for (int round = 0; round < rounds; ++round) {
        const Times d =
            child({QStringLiteral("--child"), QStringLiteral("dialog"), layout}, environment);
        const Times s = child({QStringLiteral("--child"), QStringLiteral("screen")}, environment);
        if (d.wall < 0 || s.wall < 0) {
            return 1;
        }
        dialogWall.push_back(d.wall);
        dialogCpu.push_back(d.cpu);
        screenWall.push_back(s.wall);
        screenCpu.push_back(s.cpu);
    }
    const auto line = [](const char* what, const std::vector<double>& wall,
                         const std::vector<double>& cpu) {
        std::printf("%s: wall median %.2f ms (min %.2f), CPU median %.2f ms (min %.2f)\n", what,
                    median(wall), *std::min_element(wall.begin(), wall.end()), median(cpu),
                    *std::min_element(cpu.begin(), cpu.end()));
    };
    std::printf("rounds: %d (fresh process each)\n", rounds);
    line("empty QDialog, same widgets, until shown", dialogWall, dialogCpu);
    line("IniProc until shown", screenWall, screenCpu);
    std::printf("ratio IniProc / empty dialog: wall %.2f, CPU %.2f\n",
                median(screenWall) / median(dialogWall), median(screenCpu) / median(dialogCpu));
    return 0;
}
