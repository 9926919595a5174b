#include "host/data/settingsfile.h"

#include "host/data/errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <utility>

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("host", text);
}

[[noreturn]] void refuseLine(const QString& path, int line, const QString& reason) {
    throw SettingsError(
        tr("O arquivo de configuração '%1', linha %2: %3").arg(path).arg(line).arg(reason));
}

int hexValue(QChar c) {
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
        return c.unicode() - '0';
    }
    if (c >= QLatin1Char('a') && c <= QLatin1Char('f')) {
        return c.unicode() - 'a' + 10;
    }
    if (c >= QLatin1Char('A') && c <= QLatin1Char('F')) {
        return c.unicode() - 'A' + 10;
    }
    return -1;
}

// The character of the escape starting at raw[i] (\n, \x00e9, \", ...), `i` left on its
// last character.
QChar escaped(const QString& raw, qsizetype& i) {
    const QChar next = raw.at(++i);
    switch (next.unicode()) {
        case 'n':
            return QLatin1Char('\n');
        case 't':
            return QLatin1Char('\t');
        case 'r':
            return QLatin1Char('\r');
        case 'x': {
            char16_t code = 0;
            int digits = 0;
            while (digits < 4 && i + 1 < raw.size() && hexValue(raw.at(i + 1)) >= 0) {
                code = static_cast<char16_t>(code * 16 + hexValue(raw.at(++i)));
                ++digits;
            }
            return digits > 0 ? QChar(code) : QLatin1Char('x');
        }
        default:
            return next;  // \" \\ and any other character as it is
    }
}

// The value after '=': quotes and escapes resolved, the comment cut, list parts joined by commas;
// `open` tells a quote left open.
QString valueOf(const QString& raw, bool& open) {
    QString value;
    QString part;
    QString blanks;  // unquoted blanks held until a later character shows they are inside a part
    bool quoted = false;
    const auto finishPart = [&] {
        value += part;
        part.clear();
        blanks.clear();
    };
    const auto put = [&](QChar c) {
        if (!part.isEmpty()) {
            part += blanks;
        }
        blanks.clear();
        part += c;
    };
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw.at(i);
        if (c == QLatin1Char('\\') && i + 1 < raw.size()) {
            put(escaped(raw, i));
        } else if (c == QLatin1Char('"')) {
            quoted = !quoted;
            if (quoted && part.isEmpty()) {
                blanks.clear();
            } else if (quoted) {
                part += blanks;
                blanks.clear();
            }
        } else if (quoted) {
            part += c;
        } else if (c == QLatin1Char(';')) {
            break;
        } else if (c == QLatin1Char(',')) {
            finishPart();
            value += QLatin1Char(',');
        } else if (c.isSpace()) {
            blanks += c;
        } else {
            put(c);
        }
    }
    open = quoted;
    finishPart();
    return value;
}

}  // namespace

SettingsFile SettingsFile::read(const QString& path) {
    const QFileInfo info(path);
    QFile file(path);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly)) {
        throw HostError(tr("O arquivo de configuração '%1' não pode ser lido.").arg(path));
    }
    SettingsFile settings;
    settings.m_path = info.absoluteFilePath();
    const QByteArray bytes = file.readAll();
    if (bytes.trimmed().isEmpty()) {
        throw SettingsError(tr("O arquivo de configuração '%1' está vazio.").arg(settings.m_path));
    }
    const QList<QByteArray> lines = bytes.split('\n');
    QString section;
    bool any = false;
    for (qsizetype index = 0; index < lines.size(); ++index) {
        const int number = static_cast<int>(index) + 1;
        QByteArray bytesOfLine = lines.at(index);
        if (bytesOfLine.endsWith('\r')) {
            bytesOfLine.chop(1);
        }
        if (index == 0 && bytesOfLine.startsWith("\xEF\xBB\xBF")) {
            bytesOfLine.remove(0, 3);  // a byte-order mark
        }
        QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        const QString text = decoder(bytesOfLine);
        if (decoder.hasError()) {
            refuseLine(settings.m_path, number, tr("não é texto UTF-8."));
        }
        for (const QChar c : text) {
            if (c.category() == QChar::Other_Control && c != QLatin1Char('\t')) {
                const QString code =
                    QStringLiteral("%1").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUpper();
                refuseLine(settings.m_path, number,
                           tr("tem um caractere de controle (U+%1).").arg(code));
            }
        }
        const QString line = text.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) ||
            line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        if (line.startsWith(QLatin1Char('['))) {
            if (!line.endsWith(QLatin1Char(']')) || line.size() < 3) {
                refuseLine(settings.m_path, number, tr("não é seção, chave=valor nem comentário."));
            }
            section = line.mid(1, line.size() - 2).trimmed();
            settings.m_sections[section];
            any = true;
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        const QString key = equals > 0 ? line.left(equals).trimmed() : QString();
        if (key.isEmpty()) {
            refuseLine(settings.m_path, number, tr("não é seção, chave=valor nem comentário."));
        }
        bool open = false;
        const QString value = valueOf(line.mid(equals + 1), open);
        if (open) {
            refuseLine(settings.m_path, number,
                       tr("as aspas do valor de %1 não foram fechadas.").arg(key));
        }
        any = true;
        // Keys before the first section belong to no section of these settings.
        if (!section.isEmpty()) {
            settings.m_sections[section][key] = {value, number};
        }
    }
    if (!any) {
        throw SettingsError(tr("O arquivo de configuração '%1' está vazio.").arg(settings.m_path));
    }
    return settings;
}

QString SettingsFile::besideFile(const QString& path) const {
    if (path.isEmpty() || !QFileInfo(path).isRelative()) {
        return path;
    }
    return QFileInfo(m_path).dir().absoluteFilePath(path);
}

SettingsSection SettingsFile::section(const QString& name,
                                      std::initializer_list<const char*> keys) const {
    SettingsSection view(*this, name);
    const Entry* unknown = nullptr;
    QString unknownKey;
    for (auto it = view.m_entries.cbegin(); it != view.m_entries.cend(); ++it) {
        bool known = false;
        for (const char* k : keys) {
            known = known || it.key() == QLatin1String(k);
        }
        if (!known && (unknown == nullptr || it->line < unknown->line)) {
            unknown = &*it;
            unknownKey = it.key();
        }
    }
    if (unknown != nullptr) {
        refuseLine(m_path, unknown->line,
                   tr("a chave %1 não existe na seção [%2].").arg(unknownKey, name));
    }
    return view;
}

SettingsSection::SettingsSection(const SettingsFile& file, QString name)
    : m_file(file), m_name(std::move(name)), m_entries(file.m_sections.value(m_name)) {}

const SettingsFile::Entry* SettingsSection::find(const char* key) const {
    const auto it = m_entries.constFind(QLatin1String(key));
    return it == m_entries.cend() ? nullptr : &*it;
}

QString SettingsSection::text(const char* key, const QString& fallback) const {
    const SettingsFile::Entry* entry = find(key);
    return entry != nullptr ? entry->value : fallback;
}

int SettingsSection::number(const char* key, int fallback, int least, int most,
                            const QString& form) const {
    const SettingsFile::Entry* entry = find(key);
    if (entry == nullptr || entry->value.isEmpty()) {
        return fallback;
    }
    bool ok = false;
    const int value = entry->value.toInt(&ok);
    if (!ok || value < least || value > most) {
        refuse(key, form);
    }
    return value;
}

bool SettingsSection::flag(const char* key, bool fallback) const {
    const SettingsFile::Entry* entry = find(key);
    if (entry == nullptr || entry->value.isEmpty()) {
        return fallback;
    }
    const QString value = entry->value.toLower();
    if (value == QLatin1String("true") || value == QLatin1String("1")) {
        return true;
    }
    if (value == QLatin1String("false") || value == QLatin1String("0")) {
        return false;
    }
    refuse(key, tr("true ou false"));
}

QVector<int> SettingsSection::lengths(const char* key) const {
    QVector<int> lengths;
    const SettingsFile::Entry* entry = find(key);
    if (entry == nullptr || entry->value.isEmpty()) {
        return lengths;
    }
    for (const QString& part : entry->value.split(QLatin1Char(','))) {
        bool ok = false;
        const int n = part.trimmed().toInt(&ok);
        if (!ok || n <= 0) {
            refuse(key, tr("números inteiros maiores que zero separados por vírgulas"));
        }
        lengths.append(n);
    }
    return lengths;
}

void SettingsSection::refuse(const char* key, const QString& form) const {
    const SettingsFile::Entry* entry = find(key);
    refuseLine(
        m_file.m_path, entry != nullptr ? entry->line : 0,
        tr("%1=%2 em [%3] deveria ser %4.")
            .arg(QLatin1String(key), entry != nullptr ? entry->value : QString(), m_name, form));
}
