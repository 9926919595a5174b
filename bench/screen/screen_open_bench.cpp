// IniProc until the screen is shown, in a fresh process each time, against the floor: an empty
// QDialog holding the same widgets (the same classes, places, captions and button pictures, Qt's
// default font), built and shown in a fresh process the same way. The pictures reach the floor
// as pixels read before its clock starts, so it shows them at the least cost there is. The two
// alternate, round by round; wall and CPU time of the process are reported.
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
#include <QIcon>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLibrary>
#include <QLineEdit>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cstdio>
#include <cstring>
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

// A button's picture in one mode, as raw pixels: the floor shows the same pixels, made the
// cheapest way there is (an image in memory, turned into a pixmap).
QJsonObject pixelsOf(const QIcon& icon, const QSize& size, QIcon::Mode mode) {
    const QImage image =
        icon.pixmap(size, mode).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return QJsonObject{
        {QStringLiteral("size"), QJsonArray{image.width(), image.height()}},
        {QStringLiteral("pixels"),
         QString::fromLatin1(
             QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes())
                 .toBase64())}};
}

bool isContainer(const QString& kind) {
    return kind == QStringLiteral("QGroupBox") || kind == QStringLiteral("QFrame") ||
           kind == QStringLiteral("QWidget");
}

// `icons` holds each distinct picture once; a button names its picture by index.
void describe(const QWidget* parent, int parentIndex, QJsonArray& out, QJsonArray& icons) {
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
            const QJsonObject icon{{QStringLiteral("normal"),
                                    pixelsOf(button->icon(), button->iconSize(), QIcon::Normal)},
                                   {QStringLiteral("disabled"),
                                    pixelsOf(button->icon(), button->iconSize(), QIcon::Disabled)}};
            qsizetype index = 0;
            while (index < icons.size() && icons[index].toObject() != icon) {
                ++index;
            }
            if (index == icons.size()) {
                icons.append(icon);
            }
            item[QStringLiteral("icon")] = static_cast<int>(index);
            item[QStringLiteral("iconSize")] =
                QJsonArray{button->iconSize().width(), button->iconSize().height()};
        }
        const int index = static_cast<int>(out.size());
        out.append(item);
        if (isContainer(kind)) {
            describe(widget, index, out, icons);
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
    double cpu = 0;
    double cpuStart = 0;
    ShownWatch watch([&](QDialog* dialog) {
        ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        cpu = cpuMilliseconds() - cpuStart;
        if (!describeTo.isEmpty()) {
            QJsonArray items;
            QJsonArray icons;
            describe(dialog, -1, items, icons);
            QJsonObject root;
            root[QStringLiteral("size")] = QJsonArray{dialog->width(), dialog->height()};
            root[QStringLiteral("title")] = dialog->windowTitle();
            root[QStringLiteral("widgets")] = items;
            root[QStringLiteral("icons")] = icons;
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

struct Item {
    QString kind;
    QString text;
    int parent = -1;
    QRect geometry;
    bool visible = true;
    int icon = -1;
    QSize iconSize;
};

QImage imageOf(const QJsonObject& pixels) {
    const QJsonArray size = pixels[QStringLiteral("size")].toArray();
    const QByteArray bits =
        QByteArray::fromBase64(pixels[QStringLiteral("pixels")].toString().toLatin1());
    QImage image(size[0].toInt(), size[1].toInt(), QImage::Format_ARGB32_Premultiplied);
    if (image.sizeInBytes() == bits.size()) {
        std::memcpy(image.bits(), bits.constData(), static_cast<size_t>(bits.size()));
    }
    return image;
}

// Not inlined, so that a profiler can be told where the floor's work starts.
[[gnu::noinline]] int runDialog(const QString& from) {
    QFile file(from);
    if (!file.open(QIODevice::ReadOnly)) {
        return 1;
    }
    // The description is read before the clock starts: the floor only builds and shows.
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    std::vector<Item> items;
    for (const auto& value : root[QStringLiteral("widgets")].toArray()) {
        const QJsonObject o = value.toObject();
        const QJsonArray g = o[QStringLiteral("geometry")].toArray();
        const QJsonArray is = o[QStringLiteral("iconSize")].toArray();
        items.push_back(
            Item{o[QStringLiteral("class")].toString(), o[QStringLiteral("text")].toString(),
                 o[QStringLiteral("parent")].toInt(),
                 QRect(g[0].toInt(), g[1].toInt(), g[2].toInt(), g[3].toInt()),
                 o[QStringLiteral("visible")].toBool(), o[QStringLiteral("icon")].toInt(-1),
                 QSize(is[0].toInt(), is[1].toInt())});
    }
    std::vector<std::pair<QImage, QImage>> pictures;  // normal, disabled
    for (const auto& value : root[QStringLiteral("icons")].toArray()) {
        const QJsonObject o = value.toObject();
        pictures.emplace_back(imageOf(o[QStringLiteral("normal")].toObject()),
                              imageOf(o[QStringLiteral("disabled")].toObject()));
    }
    const QString title = root[QStringLiteral("title")].toString();
    const QJsonArray size = root[QStringLiteral("size")].toArray();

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
    dialog.setWindowTitle(title);
    // Each distinct picture becomes one icon, shared by the buttons that show it.
    std::vector<QIcon> icons;
    for (const auto& [normal, disabled] : pictures) {
        QIcon icon;
        icon.addPixmap(QPixmap::fromImage(normal), QIcon::Normal);
        icon.addPixmap(QPixmap::fromImage(disabled), QIcon::Disabled);
        icons.push_back(icon);
    }
    std::vector<QWidget*> made;
    for (const Item& item : items) {
        QWidget* widget = make(item.kind, item.text,
                               item.parent < 0 ? &dialog : made[static_cast<size_t>(item.parent)]);
        widget->setGeometry(item.geometry);
        widget->setVisible(item.visible);
        if (auto* button = qobject_cast<QAbstractButton*>(widget);
            button != nullptr && item.icon >= 0) {
            button->setIconSize(item.iconSize);
            button->setIcon(icons[static_cast<size_t>(item.icon)]);
        }
        made.push_back(widget);
    }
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
