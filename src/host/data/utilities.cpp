/*
 * These helpers test, pad and repeat text, show an error and read an exception's text.
 */
#include "host/data/utilities.h"

#include "host/data/busy.h"
#include "host/data/errors.h"

#include <QVariant>

#include <utility>

bool EmptyString(const QString& text) {
    for (const QChar c : text) {
        if (!c.isSpace() && c.category() != QChar::Other_Control) {
            return false;
        }
    }
    return true;
}

QString Ajusta(const QString& text, int width) {
    QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed.size() >= width) {
        return trimmed;
    }
    // Only ASCII digits count as a code: with width 5, " 42 " gives "00042", while "4A" comes back
    // as "4A".
    for (const QChar c : std::as_const(trimmed)) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return trimmed;
        }
    }
    return trimmed.rightJustified(width, QLatin1Char('0'));
}

QString Replicate(const QString& text, int count) {
    return count <= 0 ? QString() : text.repeated(count);
}

void MensErro(const QString& text, bool abort) {
    host::showMessage(text);
    if (abort) {
        throw EAbort();
    }
}

// A HostError gives its own QString; the bytes of other exceptions are read as UTF-8.
QString exceptionText(const std::exception& e) {
    if (const auto* hostError = dynamic_cast<const HostError*>(&e)) {
        return hostError->message();
    }
    return QString::fromUtf8(e.what());
}
