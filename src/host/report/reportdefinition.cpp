/*
 * Reads report definitions from JSON files and finds the ones that belong to a report code. A
 * definition is checked while it is filled, and the first problem throws a HostError, so a caller
 * gets a whole definition or none. The listing catches those errors file by file and keeps them as
 * messages beside the definitions that loaded. The default folder comes from the host's
 * configuration file when it names one, otherwise from the program's data directory.
 */
#include "host/report/reportdefinition.h"

#include "host/data/env.h"
#include "host/data/errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSettings>

namespace {

// The position here is the index into the definition's sql array. Position 0 is the query every
// definition must have; the others may stay empty.
const char* const kDialectKeys[4] = {"SQL", "SQL_ORACLE", "SQL_MSSQL", "SQL_IB"};

// Accepts a text or a list of texts. A missing or null value gives no lines, but an empty text
// gives one empty line, since split returns the whole text when it finds no break. "a\nb" and
// ["a", "b"] give the same two lines. `what` is only the name shown in the error.
QStringList textLines(const QJsonValue& value, const QString& what) {
    if (value.isUndefined() || value.isNull()) {
        return {};
    }
    if (value.isString()) {
        return value.toString().split(QLatin1Char('\n'));
    }
    if (!value.isArray()) {
        throw HostError(QStringLiteral("'%1' deve ser um texto ou uma lista de linhas").arg(what));
    }
    QStringList lines;
    for (const auto& line : value.toArray()) {
        if (!line.isString()) {
            throw HostError(QStringLiteral("'%1' tem uma linha que não é texto").arg(what));
        }
        lines.append(line.toString());
    }
    return lines;
}

// A value that is not text reads as empty and is reported as missing, like a blank one. Trimming
// serves the test only: the text is returned with its outer spaces.
QString requiredText(const QJsonObject& object, const QString& key) {
    QString text = object.value(key).toString();
    if (text.trimmed().isEmpty()) {
        throw HostError(QStringLiteral("falta '%1'").arg(key));
    }
    return text;
}

// Shared by parameter names, field names and report codes: "_x1" passes, "1x" and "a-b" do not.
const QRegularExpression& nameExpression() {
    static const QRegularExpression expression(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return expression;
}

// Capture 1 is the name without its braces. "{A} - {B}" yields A and B; braces around something
// that is not a plain name do not match and add no field.
const QRegularExpression& captionFieldExpression() {
    static const QRegularExpression expression(QStringLiteral("\\{([A-Za-z_][A-Za-z0-9_]*)\\}"));
    return expression;
}

// Tries the environment variable, then the installed folder beside the program, then the source
// folder set at build time. The variable is taken as it is, without checking that the folder
// exists.
QString dataDirectory() {
    QString fromVariable = qEnvironmentVariable("PLA90100_DATA_DIR");
    if (!fromVariable.isEmpty()) {
        return fromVariable;
    }
    // applicationDirPath needs an application object, so without one the installed folder is
    // skipped.
    if (QCoreApplication::instance() != nullptr) {
        const QDir installed(QDir(QCoreApplication::applicationDirPath())
                                 .filePath(QStringLiteral("../share/pla90100")));
        if (installed.exists(QStringLiteral("reports"))) {
            return installed.canonicalPath();
        }
    }
    return QStringLiteral(PLA90100_SOURCE_DATA_DIR);
}

}  // namespace

// The order here is the order of the values in each row: group fields, then caption fields, then
// columns. removeDuplicates keeps the first occurrence, so groups A, B with caption "{B} {C}" and
// columns C, D give A, B, C, D.
QStringList TReportDefinition::layoutFields() const {
    QStringList fields = groupFields;
    auto it = captionFieldExpression().globalMatch(groupCaption);
    while (it.hasNext()) {
        fields.append(it.next().captured(1));
    }
    for (const TReportColumn& column : columns) {
        fields.append(column.field);
    }
    fields.removeDuplicates();
    return fields;
}

TReportDefinition readReportDefinition(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw HostError(file.errorString());
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        throw HostError(QStringLiteral("JSON inválido na posição %1: %2")
                            .arg(parseError.offset)
                            .arg(parseError.errorString()));
    }
    if (!document.isObject()) {
        throw HostError(QStringLiteral("o conteúdo não é um objeto JSON"));
    }
    const QJsonObject root = document.object();

    TReportDefinition definition;
    definition.fileName = path;
    definition.code = requiredText(root, QStringLiteral("code"));
    definition.title = requiredText(root, QStringLiteral("title"));
    // The title stands in when the name is missing or is not text; an empty text given on purpose
    // stays empty.
    definition.suggestedName =
        root.value(QStringLiteral("file_name")).toString(definition.title).trimmed();

    for (const QString& name :
         textLines(root.value(QStringLiteral("parameters")), QStringLiteral("parameters"))) {
        if (!nameExpression().match(name).hasMatch()) {
            throw HostError(QStringLiteral("nome de parâmetro inválido '%1'").arg(name));
        }
        if (definition.parameters.contains(name)) {
            throw HostError(QStringLiteral("parâmetro '%1' declarado duas vezes").arg(name));
        }
        definition.parameters.append(name);
    }

    // Keys are checked first, so a misspelt dialect is an error and not a query silently ignored.
    // When 'sql' is missing or not an object this loop has nothing to check, and the test for the
    // main query below refuses the definition.
    const QJsonObject sql = root.value(QStringLiteral("sql")).toObject();
    for (const QString& key : sql.keys()) {
        bool known = false;
        for (const char* dialect : kDialectKeys) {
            known = known || key == QLatin1String(dialect);
        }
        if (!known) {
            throw HostError(QStringLiteral("dialeto desconhecido '%1' em 'sql'").arg(key));
        }
    }
    for (int i = 0; i < 4; ++i) {
        const QString key = QLatin1String(kDialectKeys[i]);
        definition.sql[i] = textLines(sql.value(key), QStringLiteral("sql.") + key);
    }
    // The lines are joined before trimming, so a list of blank lines counts as missing too.
    if (definition.sql[0].join(QString()).trimmed().isEmpty()) {
        throw HostError(QStringLiteral("falta a consulta 'sql.SQL'"));
    }

    const QJsonObject layout = root.value(QStringLiteral("layout")).toObject();
    const QJsonObject group = layout.value(QStringLiteral("group")).toObject();
    definition.groupFields =
        textLines(group.value(QStringLiteral("fields")), QStringLiteral("layout.group.fields"));
    definition.groupCaption = group.value(QStringLiteral("caption")).toString();
    for (const auto& value : layout.value(QStringLiteral("columns")).toArray()) {
        // An entry that is not an object becomes an empty one, and is then refused for having no
        // field.
        const QJsonObject object = value.toObject();
        TReportColumn column;
        column.field = object.value(QStringLiteral("field")).toString();
        column.label = object.value(QStringLiteral("label")).toString(column.field);
        // A missing or non-integer width becomes 1; a given 0 or negative number is kept here and
        // refused by the next test.
        column.width = object.value(QStringLiteral("width")).toInt(1);
        if (column.field.isEmpty() || column.width < 1) {
            throw HostError(QStringLiteral("coluna sem campo ou com largura inválida"));
        }
        definition.columns.push_back(column);
    }
    if (definition.columns.empty()) {
        throw HostError(QStringLiteral("'layout.columns' não tem colunas"));
    }
    const QJsonObject labels = layout.value(QStringLiteral("labels")).toObject();
    for (auto it = labels.begin(); it != labels.end(); ++it) {
        definition.fieldLabels.insert(it.key(), it.value().toString(it.key()));
    }
    // The default passed to toString is the label the definition already holds, so an absent key
    // leaves it unchanged.
    definition.groupCountLabel =
        group.value(QStringLiteral("count_label")).toString(definition.groupCountLabel);
    definition.rowCountLabel =
        layout.value(QStringLiteral("count_label")).toString(definition.rowCountLabel);
    const QJsonObject page = root.value(QStringLiteral("page")).toObject();
    definition.marginMm = page.value(QStringLiteral("margin_mm")).toDouble(10.0);
    // Both ends are allowed: 10 and 50 pass, 9.9 and 50.1 do not. A missing or non-numeric margin
    // has already become 10.
    if (!(definition.marginMm >= 10.0 && definition.marginMm <= 50.0)) {
        throw HostError(QStringLiteral("'page.margin_mm' deve estar entre 10 e 50"));
    }
    const QString separator = root.value(QStringLiteral("csv"))
                                  .toObject()
                                  .value(QStringLiteral("separator"))
                                  .toString(QStringLiteral(";"));
    // The length is tested first, so separator[0] is never read from an empty text. Quotes,
    // letters, digits and line breaks are refused because they could not be told from the values
    // or the row ends; a comma or a tab passes.
    if (separator.size() != 1 || separator[0] == QLatin1Char('"') ||
        separator[0].isLetterOrNumber() || separator[0] == QLatin1Char('\n') ||
        separator[0] == QLatin1Char('\r')) {
        throw HostError(QStringLiteral("'csv.separator' deve ser um único caractere separador"));
    }
    definition.csvSeparator = separator[0];
    const QString codes = root.value(QStringLiteral("csv"))
                              .toObject()
                              .value(QStringLiteral("codes"))
                              .toString(QStringLiteral("text"));
    if (codes != QLatin1String("text") && codes != QLatin1String("plain")) {
        throw HostError(QStringLiteral("'csv.codes' deve ser \"text\" ou \"plain\""));
    }
    definition.csvCodesAsText = codes == QLatin1String("text");
    const QJsonValue archive =
        root.value(QStringLiteral("pdf")).toObject().value(QStringLiteral("archive"));
    // toBool would quietly turn a text such as "true" into false, so anything but a real boolean
    // is refused before it is read.
    if (!archive.isUndefined() && !archive.isBool()) {
        throw HostError(QStringLiteral("'pdf.archive' deve ser true ou false"));
    }
    definition.pdfArchive = archive.toBool(false);
    // Runs last because layoutFields needs the group, the caption and the columns. Caption fields
    // already fit the pattern, so this can only refuse group and column fields.
    for (const QString& field : definition.layoutFields()) {
        if (!nameExpression().match(field).hasMatch()) {
            throw HostError(QStringLiteral("nome de campo inválido '%1'").arg(field));
        }
    }
    return definition;
}

TReportListing listReportDefinitions(const QString& directory, const QString& code) {
    TReportListing listing;
    // The code becomes part of a file name pattern: only plain names are looked for.
    if (!nameExpression().match(code).hasMatch()) {
        return listing;
    }
    const QDir dir(directory);
    const QStringList files = dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    for (const QString& name : files) {
        // The file name only picks candidates, whatever the case of its letters: for code "AB",
        // both "ab.json" and "AB_copy.json" are read. The code inside the file then decides.
        if (!name.startsWith(code, Qt::CaseInsensitive)) {
            continue;
        }
        try {
            auto definition =
                std::make_shared<TReportDefinition>(readReportDefinition(dir.filePath(name)));
            if (definition->code.compare(code, Qt::CaseInsensitive) != 0) {
                throw HostError(
                    QStringLiteral("é do relatório '%1', não de '%2'").arg(definition->code, code));
            }
            listing.definitions.push_back(std::move(definition));
        } catch (const HostError& e) {
            // One unreadable definition does not stop the others: its message is kept after the
            // file name and the loop goes on.
            listing.problems.append(name + QStringLiteral(": ") + e.message());
        }
    }
    return listing;
}

QString defaultReportDirectory() {
    const QString configFile = hostEnvironment().configFile;
    if (!configFile.isEmpty()) {
        const QSettings settings(configFile, QSettings::IniFormat);
        const QString directory = settings.value(QStringLiteral("Reports/Directory")).toString();
        if (!directory.isEmpty()) {
            // A relative folder is taken from where the configuration file is, not from the
            // working directory: "reports" set in /etc/app/host.ini gives /etc/app/reports. An
            // absolute one is kept.
            return QFileInfo(configFile).dir().absoluteFilePath(directory);
        }
    }
    return QDir(dataDirectory()).filePath(QStringLiteral("reports"));
}
