#pragma once

#include <QLibrary>
#include <QString>

// Loads a screen package (libPKG_<code>.so next to the program, else in the installed tree's
// private library folder) and calls its IniProc.
class PackageLoader {
public:
    // Returns false and sets `error` when the package or its entry cannot be found.
    bool open(const QString& screenCode, QString* error);
    // Unloads every package loaded so far.
    void unloadAll();
    ~PackageLoader() { unloadAll(); }

private:
    QList<QLibrary*> m_loaded;
};
