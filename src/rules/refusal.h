#pragma once

// The fields of the choice, and the answers the rules give when they refuse one.

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <exception>

namespace rules {

// A part of the choice: what a refusal blames (the control to correct) and what a change of a
// shown text names.
enum class Field {
    Origem,      // the origin options; blamed on "Padrão"
    GrupFili,    // the branch-group code
    NmGrupFili,  // the branch-group name
    Filial,      // the branch list; blamed on "Lista"
    Servico,     // the service list; blamed on "Lista"
    PratoIni,    // the first dish code
    NmPratoIni,  // the first dish's name
    PratoFin,    // the last dish code
    NmPratoFin,  // the last dish's name
};

// A stable name of the field for a client that is not this program ("grupFili", "pratoIni").
QString fieldName(Field field);

// A check refused the choice: the catalogue message to show and the field to correct. The
// operation in progress ends here; what the checks before it did stays done.
class Refusal : public std::exception {
public:
    Refusal(QString key, QString message, Field field);
    ~Refusal() override;
    const QString& key() const { return m_key; }
    const QString& message() const { return m_message; }
    Field field() const { return m_field; }
    const char* what() const noexcept override { return m_what.constData(); }
    // {"key": ..., "message": ..., "field": fieldName(field)}, for a client that answers in JSON.
    QJsonObject toJson() const;

private:
    QString m_key;
    QString m_message;
    Field m_field;
    QByteArray m_what;
};

// Any other failure while a field was checked (a database error while a dish code is looked
// up), nested with std::throw_with_nested: the caller gives the field the focus back and passes
// the original on with std::rethrow_if_nested.
class FieldFailure : public std::exception {
public:
    explicit FieldFailure(Field field) : m_field(field) {}
    ~FieldFailure() override;
    Field field() const { return m_field; }
    const char* what() const noexcept override { return "a field's check failed"; }

private:
    Field m_field;
};

}  // namespace rules
