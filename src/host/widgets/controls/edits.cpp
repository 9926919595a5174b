#include "host/widgets/controls/edits.h"
#include "host/widgets/core/widgetutilities.h"

#include "host/data/dispatch.h"
#include "host/data/utilities.h"

#include <QApplication>
#include <QFocusEvent>
#include <QMouseEvent>
#include <QPalette>
#include <QPointer>

#include <exception>
#include <utility>

namespace {
// Where the focus was going while an exit handler runs.
QPointer<QWidget> g_exitTarget;
// Depth of host::setFocusFromCode calls, and the first exit failure met inside the innermost one.
int g_codeFocusDepth = 0;
std::exception_ptr g_exitFailure;
}  // namespace

void host::setFocusFromCode(QWidget* control) {
    std::exception_ptr outer = std::exchange(g_exitFailure, nullptr);
    ++g_codeFocusDepth;
    control->setFocus();
    --g_codeFocusDepth;
    std::exception_ptr failure = std::exchange(g_exitFailure, outer);
    if (failure) {
        std::rethrow_exception(failure);
    }
}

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

void TEdit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    // Another window taking the activation is no exit: the focus comes back here.
    const Qt::FocusReason reason = event->reason();
    if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason) {
        return;
    }
    // Qt hands the focus out before it reaches its target. When the exit handler of the control
    // left takes the focus back, the target loses a focus it never received: no exit. Otherwise
    // two edits whose exit checks both fail would hand the focus to each other for ever.
    if (this == g_exitTarget) {
        return;
    }
    if (OnExit) {
        QPointer<QWidget> outer = std::exchange(g_exitTarget, QApplication::focusWidget());
        if (g_codeFocusDepth > 0) {
            // Kept for setFocusFromCode, as no exception may cross Qt's focus handling. Focus
            // moves inside the handler are its own, not the outer caller's.
            const int depth = std::exchange(g_codeFocusDepth, 0);
            try {
                OnExit(this);
            } catch (...) {
                if (!g_exitFailure) {
                    g_exitFailure = std::current_exception();
                }
            }
            g_codeFocusDepth = depth;
        } else {
            host::guarded([this] { OnExit(this); });  // catches everything
        }
        g_exitTarget = std::move(outer);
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

void TMaskEdit::mouseReleaseEvent(QMouseEvent* event) {
    TEdit::mouseReleaseEvent(event);
    if (!inputMask().isEmpty() && !hasSelectedText()) {
        const int typed = static_cast<int>(QLineEdit::text().size());
        if (cursorPosition() > typed) {
            setCursorPosition(typed);
        }
    }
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
