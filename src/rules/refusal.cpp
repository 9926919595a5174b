/*
 * Gives selection fields stable text names and implements the exceptions that blame a field. A
 * Refusal keeps its key, message and field together, and toJson passes them on using fieldName.
 */
#include "rules/refusal.h"

namespace rules {

QString fieldName(Field field) {
    // No default case, so compilers can warn when an enumerator is added without a name.
    switch (field) {
        case Field::Origem:
            return QStringLiteral("origem");
        case Field::GrupFili:
            return QStringLiteral("grupFili");
        case Field::NmGrupFili:
            return QStringLiteral("nmGrupFili");
        case Field::Filial:
            return QStringLiteral("filial");
        case Field::Servico:
            return QStringLiteral("servico");
        case Field::PratoIni:
            return QStringLiteral("pratoIni");
        case Field::NmPratoIni:
            return QStringLiteral("nmPratoIni");
        case Field::PratoFin:
            return QStringLiteral("pratoFin");
        case Field::NmPratoFin:
            return QStringLiteral("nmPratoFin");
    }
    return {};
}

// Members initialise in declaration order, so m_message is filled before m_what converts it;
// what() points into m_what.
Refusal::Refusal(QString key, QString message, Field field)
    : m_key(std::move(key)),
      m_message(std::move(message)),
      m_field(field),
      m_what(m_message.toUtf8()) {}

Refusal::~Refusal() = default;

QJsonObject Refusal::toJson() const {
    return {{QStringLiteral("key"), m_key},
            {QStringLiteral("message"), m_message},
            {QStringLiteral("field"), fieldName(m_field)}};
}

FieldFailure::~FieldFailure() = default;

}  // namespace rules
