// Package load and unload, the exported entry and the creation of the one screen instance.

#include "package/pkg_pla90100.h"

#include "pkg_pla90100_export.h"

#include "host/data/dispatch.h"
#include "host/widgets/core/cursor.h"
#include "screen/frmrelpratoequi.h"

#include <QCoreApplication>
#include <QTimer>

extern "C" {
PKG_PLA90100_EXPORT bool boIdCriado = false;
}

namespace {

// The instance belongs to the application: it goes when the application goes, or when the
// package is unloaded first, so that no instance outlives the package's code.
void destroyInstance() {
    delete frmRelPratoEqui;  // its destroyed() handler clears the globals
    frmRelPratoEqui = nullptr;
    boIdCriado = false;
}

bool g_postRoutineAdded = false;

__attribute__((constructor)) void initialiseUnit() {
    boIdCriado = false;
}

__attribute__((destructor)) void finaliseUnit() {
    if (g_postRoutineAdded) {
        qRemovePostRoutine(destroyInstance);
    }
    if (QCoreApplication::instance() != nullptr) {
        destroyInstance();
    }
}

}  // namespace

extern "C" PKG_PLA90100_EXPORT void CriaRelListPraEquiSubsAut() {
    host::setScreenCursor(host::crHourGlass);
    if (!boIdCriado) {
        auto* screen = new TfrmRelPratoEqui(nullptr);
        try {
            screen->create();
        } catch (...) {
            delete screen;
            throw;
        }
        QObject::connect(screen, &QObject::destroyed, [] {
            frmRelPratoEqui = nullptr;
            boIdCriado = false;
        });
        if (!g_postRoutineAdded) {
            qAddPostRoutine(destroyInstance);
            g_postRoutineAdded = true;
        }
        frmRelPratoEqui = screen;
        boIdCriado = true;
    }
    // The busy cursor stays until the screen shows; the person works with the normal one.
    QTimer restoreCursor;
    restoreCursor.setSingleShot(true);
    QObject::connect(&restoreCursor, &QTimer::timeout,
                     [] { host::setScreenCursor(host::crDefault); });
    restoreCursor.start(0);
    frmRelPratoEqui->exec();
    host::setScreenCursor(host::crDefault);
}

extern "C" PKG_PLA90100_EXPORT void IniProc() {
    host::guarded([] { CriaRelListPraEquiSubsAut(); });
    host::setScreenCursor(host::crDefault);
}
