// The package as a host uses it: loaded with dlopen, entered through IniProc.

#include "host/data/connector.h"
#include "host/data/env.h"
#include "host/data/errors.h"
#include "host/data/hostcontext.h"
#include "host/data/netconnection.h"
#include "host/widgets/controls/edits.h"
#include "host/widgets/core/cursor.h"
#include "support/recording_presenters.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QWidget>

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

// The package loaded for one test; unloaded at the end.
class LoadedPackage {
public:
    // RTLD_NOW resolves the package's undefined functions at load, so one that can't be found
    // fails here rather than at a later call. RTLD_LOCAL keeps its symbols out of the lookups of
    // libraries loaded later. A failed load leaves a null handle, which the tests check through
    // loaded() before anything else.
    LoadedPackage() : m_handle(dlopen(PACKAGE_FILE, RTLD_NOW | RTLD_LOCAL)) {}
    ~LoadedPackage() { unload(); }
    LoadedPackage(const LoadedPackage&) = delete;
    LoadedPackage& operator=(const LoadedPackage&) = delete;

    bool loaded() const { return m_handle != nullptr; }
    // Clearing the handle lets a test unload early and the destructor run afterwards without a
    // second dlclose.
    void unload() {
        if (m_handle != nullptr) {
            dlclose(m_handle);
            m_handle = nullptr;
        }
    }
    // Needs loaded() to be true: the symbol is looked up by its plain name and called straight
    // away.
    void iniProc() { reinterpret_cast<void (*)()>(dlsym(m_handle, "IniProc"))(); }
    bool boIdCriado() const { return *static_cast<bool*>(dlsym(m_handle, "boIdCriado")); }
    // dlsym gives the address of the package's variable, not its value, hence the pointer to a
    // pointer. Reading it anew on each call shows what the last IniProc left there.
    QDialog* instance() const {
        return *static_cast<QDialog**>(dlsym(m_handle, "frmRelPratoEqui"));
    }

private:
    void* m_handle;
};

// Writes settings and makes them the environment in force.
void useSettings(QTemporaryDir& dir, bool singleBranch) {
    const QString path = dir.filePath(QStringLiteral("host.ini"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QTextStream out(&file);
    // Port 9 (discard) on loopback: nothing listens, so the connection stays closed.
    out << "[Environment]\nWebURL=127.0.0.1\nWebPort=9\nFiliProc=0007\nOperador=ANA\n"
        << "ModuFili=" << (singleBranch ? "true" : "false") << "\n"
        << "[CodePicture0]\nEditMask=\"9999999;0; \"\nLevels=2,2,3\n"
        << "[CodePicture1]\nEditMask=\"99.99.999;0; \"\nLevels=7\n";
    // Closing writes out what the text stream still holds in its buffer, so fromFile reads the
    // complete settings.
    file.close();
    host::HostContext::current().setEnvironment(HostEnvironment::fromFile(path));
}

// Runs IniProc and ends the modal display with `end` once it shows; returns what the check saw.
template <typename Check>
void showAndClose(LoadedPackage& package, Check check, bool accept = false) {
    // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks): Qt owns the slot object
    QTimer::singleShot(0, [&] {
        // This runs inside the modal loop. The timer has to be queued before iniProc, which comes
        // back only after the dialog has ended; a check placed after the call would find no active
        // modal widget.
        auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(modal, nullptr);
        check(modal);
        // Ends the modal loop, and with it the iniProc call that showAndClose waits in.
        accept ? modal->accept() : modal->reject();
    });
    package.iniProc();
}

QString stateText(QDialog* screen, const char* name) {
    return screen->findChild<TEdit*>(QLatin1String(name))->text();
}

}  // namespace

TEST(Package, CreatesOneInstancePerLoadAndShowsItAgain) {
    testsupport::PresenterScope presenters;
    QTemporaryDir dir;
    useSettings(dir, false);
    LoadedPackage package;
    ASSERT_TRUE(package.loaded()) << dlerror();
    EXPECT_FALSE(package.boIdCriado());
    EXPECT_EQ(package.instance(), nullptr);

    QDialog* first = nullptr;
    // A value other than crDefault, so that the check after the display proves the cursor was
    // reset; starting from crDefault it would pass without a reset.
    host::setScreenCursor(5);  // whatever the host had
    showAndClose(package, [&](QDialog* modal) {
        first = modal;
        EXPECT_EQ(modal->objectName(), QStringLiteral("frmRelPratoEqui"));
        EXPECT_EQ(modal->windowTitle(), QStringLiteral("Relatório de Pratos Equivalentes"));
        modal->findChild<TEdit*>(QStringLiteral("medPratoIni"))->setText(QStringLiteral("0101001"));
    });
    EXPECT_EQ(host::screenCursor(), host::crDefault);
    EXPECT_TRUE(package.boIdCriado());
    EXPECT_EQ(package.instance(), first);

    host::setScreenCursor(host::crHourGlass);
    // The second call must show the same object, still holding the text entered the first time. It
    // ends with accept where the first ended with reject, so the cursor reset is checked for both
    // endings.
    showAndClose(
        package,
        [&](QDialog* modal) {
            EXPECT_EQ(modal, first);
            EXPECT_EQ(stateText(modal, "medPratoIni"), QStringLiteral("0101001"));
        },
        true);
    EXPECT_EQ(host::screenCursor(), host::crDefault);
    EXPECT_TRUE(presenters.errors.shown.isEmpty())
        << presenters.errors.texts().join(QLatin1Char('\n')).toStdString();
}

TEST(Package, UnloadDestroysTheInstanceAndReloadStartsAfresh) {
    testsupport::PresenterScope presenters;
    QTemporaryDir dir;
    useSettings(dir, false);
    // QPointer turns null when its QDialog is destroyed, so it can be tested after the unload,
    // when a plain pointer would dangle.
    QPointer<QDialog> made;
    {
        LoadedPackage package;
        ASSERT_TRUE(package.loaded());
        showAndClose(package, [&](QDialog* modal) { made = modal; });
        ASSERT_TRUE(made);
    }
    EXPECT_TRUE(made.isNull()) << "the instance outlived its package";
    LoadedPackage again;
    ASSERT_TRUE(again.loaded());
    EXPECT_FALSE(again.boIdCriado());
    EXPECT_EQ(again.instance(), nullptr);
}

TEST(Package, SingleBranchModeAndDishMasksFollowTheSettings) {
    struct Case {
        bool singleBranch;
    };
    for (const Case c : {Case{false}, Case{true}}) {
        SCOPED_TRACE(c.singleBranch ? "single branch" : "all branches");
        testsupport::PresenterScope presenters;
        QTemporaryDir dir;
        useSettings(dir, c.singleBranch);
        LoadedPackage package;
        ASSERT_TRUE(package.loaded());
        showAndClose(package, [&](QDialog* modal) {
            for (const char* name : {"medCdGrupFili", "rbtFilialTodas", "rbtFilialLista",
                                     "btpGrupFili", "btpFilial"}) {
                SCOPED_TRACE(name);
                EXPECT_EQ(modal->findChild<QWidget*>(QLatin1String(name))->isEnabled(),
                          !c.singleBranch);
            }
            // Stays disabled in both modes, so it is checked apart from the list above.
            EXPECT_FALSE(modal->findChild<QWidget*>(QStringLiteral("edtNmGrupFili"))->isEnabled());
            EXPECT_EQ(modal->property("stFiliais").toString(),
                      c.singleBranch ? QStringLiteral("0007") : QString());
            // The settings define two masks. The dish fields must carry the one from CodePicture1,
            // 99.99.999, so taking CodePicture0's 9999999 by mistake fails here.
            for (const char* name : {"medPratoIni", "medPratoFin"}) {
                EXPECT_EQ(modal->findChild<TMaskEdit*>(QLatin1String(name))->editMask(),
                          QStringLiteral("99.99.999;0; "));
            }
        });
    }
}

namespace {

// A link that never connects, as a server that is down.
class DownConnector final : public Connector {
public:
    void open(const QString&, int, int) override {
        throw RemoteError(QStringLiteral("a conexão foi recusada"));
    }
    void close() override {}
    bool isOpen() override { return false; }
    protocol::Answer call(const protocol::Request&, int) override {
        throw RemoteError(QStringLiteral("sem conexão"));
    }
};

}  // namespace

// The busy cursor is in force while the screen is created (the connection is opened there); a
// creation that fails leaves boIdCriado false, reports the failure, resets the cursor, and the
// next call tries again.
TEST(Package, TheBusyCursorWhileCreatingAndAFailedCreationIsTriedAgain) {
    testsupport::PresenterScope presenters;
    QTemporaryDir dir;
    useSettings(dir, false);
    QList<int> cursorsWhileCreating;
    bool failNext = true;
    // The factory notes the cursor at the moment a connector is asked for, which falls inside the
    // screen's creation. Its first run throws and so makes FormCreate fail; later runs hand out a
    // link that is down, with which the screen can still be created.
    TNetConnection::setDefaultConnectorFactory([&]() -> std::unique_ptr<Connector> {
        cursorsWhileCreating.append(host::screenCursor());
        if (failNext) {
            failNext = false;
            throw HostError(QStringLiteral("A rede não está disponível."));
        }
        return std::make_unique<DownConnector>();
    });
    LoadedPackage package;
    ASSERT_TRUE(package.loaded()) << dlerror();
    host::setScreenCursor(host::crDefault);

    package.iniProc();  // FormCreate fails: nothing shows
    EXPECT_FALSE(package.boIdCriado());
    EXPECT_EQ(package.instance(), nullptr);
    EXPECT_EQ(presenters.errors.texts(),
              QStringList{QStringLiteral("A rede não está disponível.")});
    EXPECT_EQ(host::screenCursor(), host::crDefault);

    bool shown = false;
    showAndClose(package, [&](QDialog*) { shown = true; });
    EXPECT_TRUE(shown);
    EXPECT_TRUE(package.boIdCriado());
    EXPECT_NE(package.instance(), nullptr);
    // One entry per attempt, the failed and the successful one, each taken under the hourglass
    // although the cursor was crDefault before both calls.
    EXPECT_EQ(cursorsWhileCreating, (QList<int>{host::crHourGlass, host::crHourGlass}));
    EXPECT_EQ(host::screenCursor(), host::crDefault);
    // The factory holds references to this test's locals, so it must be removed before they go out
    // of scope.
    TNetConnection::setDefaultConnectorFactory({});
}
