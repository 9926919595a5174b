/*
 * Translates an edit mask into Qt's input mask syntax and reads the typed value back out of the
 * displayed text. parseEditMask splits off the trailing fields, then walks the mask body once,
 * building the Qt mask and literalAt side by side. EditMask::valueOf later relies on literalAt to
 * tell fixed characters from typed ones, so the two must stay in step.
 */
#include "host/widgets/controls/editmask.h"

namespace host {

namespace {

// Toolkit mask letter -> Qt mask letter; null when the character is not a mask letter.
QChar qtLetter(QChar c) {
    // The digit letters trade places: required '0' is Qt's '9' and optional '9' is Qt's '0'.
    // Passed on untranslated, each would mean the opposite.
    switch (c.unicode()) {
        case '0':
            return QLatin1Char('9');
        case '9':
            return QLatin1Char('0');
        case '#':
            return QLatin1Char('#');
        case 'L':
            return QLatin1Char('A');
        case 'l':
            return QLatin1Char('a');
        case 'A':
            return QLatin1Char('N');
        case 'a':
            return QLatin1Char('n');
        case 'C':
            return QLatin1Char('X');
        case 'c':
            return QLatin1Char('x');
        default:
            return {};
    }
}

}  // namespace

EditMask parseEditMask(const QString& mask) {
    EditMask result;
    result.source = mask;

    // The mask ends at the first ';' that is not escaped; the fields follow it.
    qsizetype end = 0;
    for (; end < mask.size(); ++end) {
        if (mask[end] == QLatin1Char('\\')) {
            // Steps over the escaped character too: in "00\;0;1" the second ';' ends the mask,
            // leaving the body "00\;0".
            ++end;
        } else if (mask[end] == QLatin1Char(';')) {
            break;
        }
    }
    const QString body = mask.left(end);
    const QStringList fields = mask.mid(end + 1).split(QLatin1Char(';'));
    // An empty or absent field keeps its default, so "99;;*" still saves literals and uses '*' as
    // blank.
    if (end < mask.size() && !fields.isEmpty() && !fields[0].isEmpty()) {
        result.saveLiterals = fields[0] != QStringLiteral("0");
    }
    if (end < mask.size() && fields.size() > 1 && !fields[1].isEmpty()) {
        result.blank = fields[1][0];
    }

    QString qt;
    for (qsizetype i = 0; i < body.size(); ++i) {
        const QChar c = body[i];
        if (c == QLatin1Char('!')) {
            continue;
        }
        if (c == QLatin1Char('>')) {
            qt += QLatin1Char('>');
            continue;
        }
        if (c == QLatin1Char('<')) {
            if (i + 1 < body.size() && body[i + 1] == QLatin1Char('>')) {
                ++i;
                qt += QLatin1Char('!');
            } else {
                qt += QLatin1Char('<');
            }
            continue;
        }
        QChar literal;
        if (c == QLatin1Char('\\')) {
            if (i + 1 >= body.size()) {
                break;
            }
            literal = body[++i];
        } else if (c == QLatin1Char('_')) {
            literal = QLatin1Char(' ');
        } else if (const QChar letter = qtLetter(c); !letter.isNull()) {
            qt += letter;
            // One entry per displayed position; the case marks above add none, as they take up no
            // place in the text.
            result.literalAt.append(false);
            continue;
        } else {
            literal = c;
        }
        // Escaped, every literal stays a literal in Qt's syntax too.
        qt += QLatin1Char('\\');
        qt += literal;
        result.literalAt.append(true);
    }
    // A body of case marks or '!' alone has no positions and counts as no mask.
    if (!result.literalAt.isEmpty()) {
        result.inputMask = qt + QLatin1Char(';') + result.blank;
    }
    return result;
}

// With "99/99;0;_" the display "12/3_" gives "123"; with literals saved it gives "12/3".
QString EditMask::valueOf(const QString& displayText) const {
    if (isEmpty()) {
        return displayText;
    }
    QString value;
    bool typed = false;
    for (qsizetype i = 0; i < displayText.size(); ++i) {
        // Positions past the end of literalAt count as typed.
        const bool literal = i < literalAt.size() && literalAt[i];
        if (literal) {
            if (saveLiterals) {
                value += displayText[i];
            }
        } else if (displayText[i] != blank) {
            value += displayText[i];
            typed = true;
        }
    }
    // Literals alone are no value: an untouched edit reads empty.
    return typed ? value : QString();
}

}  // namespace host
