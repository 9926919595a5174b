#include "host/controls/edits.h"

#include "host/core/dispatch.h"
#include "host/core/utilities.h"

#include <QFocusEvent>
#include <QPalette>

#include <utility>

TEdit::TEdit(QWidget* parent) : QLineEdit(parent) {
    connect(this, &QLineEdit::textChanged, this, [this] { onTextChanged(); });
}

void TEdit::setText(const QString& text) {
    changeFromCode([&] { QLineEdit::setText(text); });
}

void TEdit::onTextChanged() {
    if (m_holdChanges) {
        return;
    }
    // A masked edit's display may change while its value does not: that is no change.
    const QString value = Text();
    if (value == m_lastValue) {
        return;
    }
    m_lastValue = value;
    if (OnChange) {
        m_relay.raise([this] { OnChange(this); });
    }
}

void TEdit::focusInEvent(QFocusEvent* event) {
    m_entered = true;
    QLineEdit::focusInEvent(event);
}

void TEdit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    // Another window taking the activation is no exit: the focus comes back here.
    const Qt::FocusReason reason = event->reason();
    if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason) {
        return;
    }
    // Qt hands the focus out before it reaches its target: when the control left takes it back in
    // its exit handler, the target loses a focus it never received. Without this, two edits whose
    // exit handlers both take the focus back would hand it to each other for ever.
    if (!std::exchange(m_entered, false)) {
        return;
    }
    if (OnExit) {
        host::guarded([this] { OnExit(this); });
    }
}

void TEdit::setNameBox(bool nameBox) {
    setProperty(kKeepDisabledProperty, nameBox);
    setEnabled(!nameBox);
    if (!nameBox) {
        setPalette(QPalette());
        return;
    }
    QPalette pal = palette();
    for (const QPalette::ColorGroup group :
         {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        pal.setColor(group, QPalette::Base, pal.color(QPalette::Active, QPalette::Button));
        pal.setColor(group, QPalette::Text, QColor(Qt::gray));
    }
    setPalette(pal);
}

bool TEdit::isNameBox() const {
    return property(kKeepDisabledProperty).toBool();
}

TMaskEdit::TMaskEdit(QWidget* parent) : TEdit(parent) {}

void TMaskEdit::setEditMask(const QString& mask) {
    host::EditMask next = host::parseEditMask(mask);
    const QString value = Text();
    changeFromCode([&] {
        m_holdChanges = true;
        m_mask = next;
        // Qt clears the text when a mask is removed; the value stays, as the toolkit keeps it.
        QLineEdit::setInputMask(m_mask.inputMask);
        if (m_mask.isEmpty()) {
            QLineEdit::setMaxLength(m_maxLength);
        }
        if (Text() != value) {
            QLineEdit::setText(value);
        }
        m_holdChanges = false;
        onTextChanged();  // one change at most, when the value itself changed
    });
}

void TMaskEdit::setMaxLength(int length) {
    m_maxLength = length;
    if (m_mask.isEmpty()) {
        QLineEdit::setMaxLength(length);
    }
}

QString TMaskEdit::Text() const {
    return m_mask.isEmpty() ? QLineEdit::text() : m_mask.valueOf(displayText());
}
