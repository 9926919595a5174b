#pragma once

#include "pla90100data_export.h"

#include <QString>
#include <QVector>

#include <memory>

// The host environment: values the host application knows about the signed-in session, read from
// the INI settings (docs/configuration.md). Free functions carry the names the screens call.

// A hierarchical code made of levels, each adding characters to the code of the level above.
class PLA90100DATA_EXPORT TDBPicture {
public:
    explicit TDBPicture(QVector<int> levelLengths = {});

    // Number of levels.
    int GetTtNiveis() const;
    // Level reached by a code, as decimal text: the first level whose accumulated length is at
    // least the code's length ("0" for an empty code, the last level for a longer code).
    QString Nivel(const QString& code) const;
    // Accumulated code length up to a level given as decimal text ("1" is the first level);
    // 0 for "0", the full length for a level past the last, 0 for text that is not a number.
    int TamAcNivel(const QString& levelText) const;

    const QVector<int>& levelLengths() const { return m_levels; }

private:
    QVector<int> m_levels;  // length each level adds
};

struct PLA90100DATA_EXPORT CodePicture {
    QString editMask;
    QVector<int> levelLengths;
};

class PLA90100DATA_EXPORT HostEnvironment {
public:
    QString webUrl = QStringLiteral("127.0.0.1");
    int webPort = 9010;
    QString filiProc;
    bool moduFili = false;
    QString operador;
    QVector<CodePicture> pictures;  // by code kind
    // Application-server link, [Link] group; values of 0 or less fall back to these.
    int connectTimeoutMs = 5000;
    int callTimeoutMs = 30000;
    bool linkTls = false;  // [Link] Tls: speak TLS to the server, verifying it
    QString linkCaFile;    // [Link] CaFile: PEM authorities trusted for it; empty = the system's
    QString configFile;    // where the values came from; empty for defaults

    // Reads the INI file; throws HostError when a file is named but cannot be read.
    static HostEnvironment fromFile(const QString& path);
    // The file the host gave, else $PLA90100_CONFIG, else the built-in defaults.
    static HostEnvironment fromDefaultSources(const QString& hostGivenPath = {});
};

// The environment of the host context in force (host/data/hostcontext.h), where it is set. Read
// on first use from $PLA90100_CONFIG when the host set none.
PLA90100DATA_EXPORT const HostEnvironment& hostEnvironment();

PLA90100DATA_EXPORT QString WebURL();
PLA90100DATA_EXPORT int WebPort();
PLA90100DATA_EXPORT QString FiliProc();
PLA90100DATA_EXPORT bool ModuFili();
PLA90100DATA_EXPORT QString Operador();
// Edit mask of the codes of a code kind; empty when the kind is not configured.
PLA90100DATA_EXPORT QString DBPict(int kind);
// Level structure of a code kind; owned by the host context, valid until the environment changes.
PLA90100DATA_EXPORT TDBPicture* DBPictObj(int kind);
