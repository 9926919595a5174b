#pragma once

// The report's named parameters as the rules fill them, apart from any report engine.

#include <QString>
#include <QStringList>

#include <functional>
#include <utility>
#include <vector>

class dtmDBGeral;

namespace rules {

// The parameter list of the report definition in force: which names it declares, their text
// values, and the lines that state the choice in words in the report's header block.
class ReportParameters {
public:
    // A line whose value is read from the report's database when the report runs.
    using Lookup = std::function<QString(dtmDBGeral& database)>;

    ReportParameters() = default;
    ReportParameters(const ReportParameters&) = delete;
    ReportParameters& operator=(const ReportParameters&) = delete;
    virtual ~ReportParameters();

    virtual bool declares(const QString& name) const = 0;
    // Called only for a declared name.
    virtual void set(const QString& name, const QString& value) = 0;
    virtual void describe(const QString& label, const QString& value) = 0;
    virtual void describe(const QString& label, Lookup lookup) = 0;
};

// A parameter list held as values: the declared names, what was set in the order it was set,
// and the description (for a client that answers with data, and for the tests).
class ParameterList final : public ReportParameters {
public:
    explicit ParameterList(QStringList declared) : m_declared(std::move(declared)) {}

    bool declares(const QString& name) const override { return m_declared.contains(name); }
    void set(const QString& name, const QString& value) override;
    void describe(const QString& label, const QString& value) override;
    void describe(const QString& label, Lookup lookup) override;

    // (name, value) in the order they were set.
    const std::vector<std::pair<QString, QString>>& values() const { return m_values; }
    // The last value set for the name; empty when it was never set.
    QString value(const QString& name) const;
    bool isSet(const QString& name) const;
    // (label, value) of the description, lookups run on `database`.
    std::vector<std::pair<QString, QString>> description(dtmDBGeral& database) const;
    // The labels in order, and the text of a line that needs no database (empty otherwise).
    QStringList labels() const;
    QString described(const QString& label) const;

private:
    struct Line {
        QString label;
        QString text;
        Lookup lookup;  // set: the text comes from the database
    };
    QStringList m_declared;
    std::vector<std::pair<QString, QString>> m_values;
    std::vector<Line> m_description;
};

// The rules' view of a report engine's own parameter list: any type with `setValue` and
// `describe` for texts and lookups, and a free `ExistParam(list, name)`, as the report dialog's is.
template <class Params>
class ParametersOf final : public ReportParameters {
public:
    explicit ParametersOf(Params& params) : m_params(params) {}
    bool declares(const QString& name) const override { return ExistParam(m_params, name); }
    void set(const QString& name, const QString& value) override { m_params.setValue(name, value); }
    void describe(const QString& label, const QString& value) override {
        m_params.describe(label, value);
    }
    void describe(const QString& label, Lookup lookup) override {
        m_params.describe(label, std::move(lookup));
    }

private:
    Params& m_params;
};

}  // namespace rules
