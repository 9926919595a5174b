#pragma once

#include <QList>
#include <QString>

namespace host {

// An edit mask in the toolkit's syntax "mask;save-literals;blank" ("9999;0; "), translated for
// QLineEdit::setInputMask.
//   0 digit required     9 digit optional     # digit or sign optional
//   L letter required    l letter optional    A/a letter or digit required/optional
//   C/c any character required/optional       > upper case  < lower case  <> no case change
//   \x the literal x     _ a literal blank     ! ignored     anything else: a literal
// The second field "0" keeps the literals out of the value; a missing third field means "_".
struct EditMask {
    QString source;     // as given
    QString inputMask;  // Qt syntax; empty when there is no mask
    bool saveLiterals = true;
    QChar blank = QLatin1Char('_');
    QList<bool> literalAt;  // per position of the displayed text

    bool isEmpty() const { return inputMask.isEmpty(); }
    // The value typed into `displayText`: without blank fill, and without literals unless the
    // mask saves them.
    QString valueOf(const QString& displayText) const;
};

EditMask parseEditMask(const QString& mask);

}  // namespace host
