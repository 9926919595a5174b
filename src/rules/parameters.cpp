/*
 * Keeps report parameters and description lines in plain vectors, in the order they arrive.
 * Setting only appends and does not check the name, so the caller asks declares() first; reading
 * scans the vectors, and lookup lines are resolved only when description() is given a database.
 */
#include "rules/parameters.h"

namespace rules {

ReportParameters::~ReportParameters() = default;

void ParameterList::set(const QString& name, const QString& value) {
    m_values.emplace_back(name, value);
}

void ParameterList::describe(const QString& label, const QString& value) {
    m_description.push_back({label, value, {}});
}

void ParameterList::describe(const QString& label, Lookup lookup) {
    m_description.push_back({label, QString(), std::move(lookup)});
}

// Scans to the end so that the latest entry wins: after "1" and then "2" for one name it gives
// "2".
QString ParameterList::value(const QString& name) const {
    QString found;
    for (const auto& [n, v] : m_values) {
        if (n == name) {
            found = v;
        }
    }
    return found;
}

// Tells a name set to an empty text from one never set, which value() cannot.
bool ParameterList::isSet(const QString& name) const {
    for (const auto& entry : m_values) {
        if (entry.first == name) {
            return true;
        }
    }
    return false;
}

std::vector<std::pair<QString, QString>> ParameterList::description(dtmDBGeral& database) const {
    std::vector<std::pair<QString, QString>> lines;
    lines.reserve(m_description.size());
    for (const Line& line : m_description) {
        lines.emplace_back(line.label, line.lookup ? line.lookup(database) : line.text);
    }
    return lines;
}

QStringList ParameterList::labels() const {
    QStringList out;
    for (const Line& line : m_description) {
        out << line.label;
    }
    return out;
}

// The first line with the label wins, unlike value().
QString ParameterList::described(const QString& label) const {
    for (const Line& line : m_description) {
        if (line.label == label) {
            return line.text;
        }
    }
    return {};
}

}  // namespace rules
