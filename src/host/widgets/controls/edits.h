#pragma once

#include "pla90100widgets_export.h"

#include "host/widgets/controls/editmask.h"
#include "host/widgets/controls/eventrelay.h"

#include <QLineEdit>

#include <functional>

namespace host {
// Gives `control` the focus as a handler's code does. The exit handler of the edit left runs as
// usual; when it fails (its own check refused the value), the failure passes on from here, so the
// operation that moved the focus stops at that first failure instead of going on to its own.
PLA90100WIDGETS_EXPORT void setFocusFromCode(QWidget* control);
}  // namespace host

// A plain edit with the toolkit's events.
//  - OnChange runs when the text becomes different, typed or set by code, never when the text is
//    set to the value it holds. Set by code (setText), the handler runs directly and its exception
//    (EAbort too) reaches the caller of setText; typed, it runs through host::guarded.
//  - OnExit runs when the focus moves to another control of the same window; not when another
//    window (a message box, a lookup list) takes the activation, nor when the edit never got the
//    focus it loses (an exit handler took the focus back on its way here). Runs through
//    host::guarded, except while host::setFocusFromCode moves the focus: then its exception
//    reaches the caller of setFocusFromCode.
class PLA90100WIDGETS_EXPORT TEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TEdit(QWidget* parent = nullptr);

    std::function<void(QObject*)> OnChange;
    std::function<void(QObject*)> OnExit;

    // The programmatic setter (hides QLineEdit's): see OnChange.
    void setText(const QString& text);
    void clear() { setText(QString()); }
    // The value of the edit; a masked edit reports what the user typed.
    virtual QString Text() const { return QLineEdit::text(); }
    QString text() const { return Text(); }

    // A display-only name box: disabled for good (SetChildEnabled leaves it so), gray text on the
    // button face.
    void setNameBox(bool nameBox);
    bool isNameBox() const;

protected:
    void focusOutEvent(QFocusEvent* event) override;
    // Makes a change through Qt as code, so that the handlers it raises reach the caller.
    void changeFromCode(const std::function<void()>& change) { m_relay.fromCode(change); }
    // While set, text changes are not looked at; onTextChanged() then compares once.
    bool m_holdChanges = false;
    void onTextChanged();

private:
    host::EventRelay m_relay;
    QString m_lastValue;
};

// An edit with an edit mask in the toolkit's syntax ("9999;0; ", see host::EditMask).
// With a mask the mask governs the length; without one, maxLength does.
class PLA90100WIDGETS_EXPORT TMaskEdit : public TEdit {
    Q_OBJECT
public:
    explicit TMaskEdit(QWidget* parent = nullptr);

    // An empty mask removes the mask and keeps the value. Raises OnChange like setText when the
    // value changes.
    void setEditMask(const QString& mask);
    QString editMask() const { return m_mask.source; }
    const host::EditMask& mask() const { return m_mask; }

    void setMaxLength(int length);
    int maxLength() const { return m_maxLength; }

    // What the user typed: no blank fill, no literals unless the mask saves them.
    QString Text() const override;

protected:
    // A click past the typed value puts the cursor right after it: with a mask, the blank fill
    // would otherwise take the cursor to where nothing can be typed.
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    host::EditMask m_mask;
    int m_maxLength = 32767;
};
