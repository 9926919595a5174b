#pragma once

#include "pla90100data_export.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

#include <initializer_list>

class SettingsSection;

// The host's settings file (INI, docs/configuration.md) read once and checked, into its sections.
// A file that is not a settings file, a key a known section does not have and a value of the
// wrong form are refused with SettingsError naming the file, the line and the key.
//
// The syntax is QSettings' INI syntax as far as these settings use it: "[Section]" lines,
// "Key=value" lines, ';' or '#' comment lines; a value may be quoted ("9999999;0; "), ';' outside
// quotes starts a comment, commas outside quotes separate the parts of a list (kept as commas in
// the value, blanks around a part dropped), and \" \\ \t \n \r \xHHHH are escapes.
class PLA90100DATA_EXPORT SettingsFile {
public:
    struct Entry {
        QString value;
        int line = 0;
    };

    // Throws HostError when the file cannot be read, SettingsError when it is empty or a line is
    // not UTF-8 text, holds a control character, is neither section, key=value nor comment, or
    // leaves a quote open.
    static SettingsFile read(const QString& path);

    const QString& path() const { return m_path; }  // absolute
    // A path of the settings made absolute: relative ones lie beside the file.
    QString besideFile(const QString& path) const;

    bool hasSection(const QString& name) const { return m_sections.contains(name); }
    // The section (empty when the file has none), every key of it checked against `keys`.
    SettingsSection section(const QString& name, std::initializer_list<const char*> keys) const;

private:
    friend class SettingsSection;
    QString m_path;
    QMap<QString, QMap<QString, Entry>> m_sections;
};

// One section of a settings file: each value read by its form, a wrong one refused. An absent
// key and an empty value give the fallback.
class PLA90100DATA_EXPORT SettingsSection {
public:
    QString text(const char* key, const QString& fallback = {}) const;
    // A whole number from `least` to `most`; `form` says what is expected, for the refusal.
    int number(const char* key, int fallback, int least, int most, const QString& form) const;
    // true or false (also 1 or 0), in any case.
    bool flag(const char* key, bool fallback) const;
    // Whole numbers above zero separated by commas ("2,2,3").
    QVector<int> lengths(const char* key) const;
    // Refuses the key's value, saying what was expected; the key must be in the section.
    [[noreturn]] void refuse(const char* key, const QString& form) const;

private:
    friend class SettingsFile;
    SettingsSection(const SettingsFile& file, QString name);
    const SettingsFile::Entry* find(const char* key) const;

    const SettingsFile& m_file;
    QString m_name;
    QMap<QString, SettingsFile::Entry> m_entries;
};
