#pragma once

#include "pla90100widgets_export.h"

// The parameters a report run is given, and what the run was asked for in words.

#include <QString>
#include <QStringList>

#include <functional>
#include <utility>
#include <vector>

class dtmDBGeral;

// The report's named query parameters, each with a settable text value.
class PLA90100WIDGETS_EXPORT TReportParams {
public:
    struct Param {
        QString name;
        QString value;
        bool assigned = false;
    };
    explicit TReportParams(const QStringList& names = {});
    bool contains(const QString& name) const;  // exact name
    // Sets the text value; throws HostError for a name the report does not declare.
    void setValue(const QString& name, const QString& value);
    QString value(const QString& name) const;
    bool isAssigned(const QString& name) const;
    const std::vector<Param>& params() const { return m_params; }
    // The names in the order their values were set, once per setValue.
    const QStringList& assignments() const { return m_assignments; }

    // What the run was asked for, in words, for the report's header block ("Origens",
    // "Padrão, Local"); the screen adds it with the parameters.
    void describe(const QString& label, const QString& value);
    // A line whose value is read from the report's database when the report runs (after the
    // parameters, before the report's query), e.g. the names of a stored selection list.
    using Lookup = std::function<QString(dtmDBGeral& database)>;
    void describe(const QString& label, Lookup lookup);
    // The lines, lookups run on `database`.
    std::vector<std::pair<QString, QString>> description(dtmDBGeral& database) const;

private:
    std::vector<Param> m_params;
    QStringList m_assignments;
    std::vector<std::pair<QString, Lookup>> m_description;
};

// True when the report's parameter list holds a parameter of that name (at most 255 characters).
PLA90100WIDGETS_EXPORT bool ExistParam(const TReportParams& params, const QString& name);
