/*
 * Builds a library path from a screen code, loads that library at most once and runs its IniProc
 * on each successful request. Loaded libraries stay in m_loaded, owned by the loader, until
 * unloadAll() runs, which the destructor also calls. IniProc runs inside open(), so open() returns
 * only after it has.
 */
#include "packageloader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

bool PackageLoader::open(const QString& screenCode, QString* error) {
    // The code names a file: only letters and digits may reach the path.
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9]{1,32}$"));
    if (!safe.match(screenCode).hasMatch()) {
        *error = QCoreApplication::translate("host", "Código de tela desconhecido '%1'.")
                     .arg(screenCode);
        return false;
    }
    // Upper-casing makes abc1 and ABC1 name the same file, libPKG_ABC1.so, and so share one entry
    // in m_loaded.
    const QString file = QStringLiteral("libPKG_%1.so").arg(screenCode.toUpper());
    // Beside the program in the build tree; in the private library folder once installed.
    const QDir programs(QCoreApplication::applicationDirPath());
    QString path = programs.filePath(file);
    if (!QFileInfo::exists(path)) {
        path = QDir::cleanPath(
            programs.filePath(QStringLiteral(PLA90100_PACKAGE_DIR_FROM_PROGRAMS "/") + file));
    }
    QLibrary* library = nullptr;
    for (QLibrary* loaded : m_loaded) {
        if (loaded->fileName() == path) {
            library = loaded;
        }
    }
    if (library == nullptr) {
        library = new QLibrary(path);
        if (!library->load()) {
            *error = QCoreApplication::translate("host",
                                                 "O pacote de tela %1 não pôde ser carregado: %2")
                         .arg(path, library->errorString());
            // A library that failed to load never enters m_loaded, so unloadAll() would not free
            // it.
            delete library;
            return false;
        }
        m_loaded.append(library);
    }
    using Entry = void (*)();
    auto entry = reinterpret_cast<Entry>(library->resolve("IniProc"));
    if (entry == nullptr) {
        *error =
            QCoreApplication::translate("host", "O pacote de tela %1 não tem IniProc.").arg(path);
        return false;
    }
    entry();
    return true;
}

void PackageLoader::unloadAll() {
    for (QLibrary* library : m_loaded) {
        // Deleting a QLibrary does not unload it, so the unload has to come first.
        library->unload();
        delete library;
    }
    m_loaded.clear();
}
