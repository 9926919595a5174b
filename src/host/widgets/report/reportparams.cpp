/*
 * Holds a run's declared parameters and its descriptive header lines in small vectors searched
 * front to back, so both keep the order they were added in. The constructor fixes the set of
 * names, which setValue then fills while logging each assignment. describe stores lookups, and
 * these run only when description is called with a database.
 */
#include "host/widgets/report/reportparams.h"

#include "host/data/errors.h"

TReportParams::TReportParams(const QStringList& names) {
    for (const QString& name : names) {
        if (!contains(name)) {
            m_params.push_back(Param{name, QString(), false});
        }
    }
}

bool TReportParams::contains(const QString& name) const {
    for (const Param& p : m_params) {
        if (p.name == name) {
            return true;
        }
    }
    return false;
}

// A repeated name overwrites the value but is logged again: setting A, B, A leaves three entries
// in m_assignments.
void TReportParams::setValue(const QString& name, const QString& value) {
    for (Param& p : m_params) {
        if (p.name == name) {
            p.value = value;
            p.assigned = true;
            m_assignments.append(name);
            return;
        }
    }
    throw HostError(QStringLiteral("O relatório não tem o parâmetro '%1'.").arg(name));
}

QString TReportParams::value(const QString& name) const {
    for (const Param& p : m_params) {
        if (p.name == name) {
            return p.value;
        }
    }
    // An undeclared name reads the same as a declared one not yet set; contains tells them apart.
    return {};
}

bool TReportParams::isAssigned(const QString& name) const {
    for (const Param& p : m_params) {
        if (p.name == name) {
            return p.assigned;
        }
    }
    return false;
}

void TReportParams::describe(const QString& label, const QString& value) {
    describe(label, [value](dtmDBGeral&) { return value; });
}

// A repeated label swaps the lookup in place, so the line keeps its first position in the header.
void TReportParams::describe(const QString& label, Lookup lookup) {
    for (auto& line : m_description) {
        if (line.first == label) {
            line.second = std::move(lookup);
            return;
        }
    }
    m_description.emplace_back(label, std::move(lookup));
}

std::vector<std::pair<QString, QString>> TReportParams::description(dtmDBGeral& database) const {
    std::vector<std::pair<QString, QString>> lines;
    for (const auto& [label, lookup] : m_description) {
        lines.emplace_back(label, lookup(database));
    }
    return lines;
}

bool ExistParam(const TReportParams& params, const QString& name) {
    // The name travels as a short string: anything past 255 characters is not part of it.
    return params.contains(name.left(255));
}
