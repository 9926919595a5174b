#pragma once

#include "pla90100widgets_export.h"

#include "host/widgets/controls/eventrelay.h"

#include <QCheckBox>
#include <QRadioButton>

#include <functional>

class PLA90100WIDGETS_EXPORT TCheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit TCheckBox(QWidget* parent = nullptr) : QCheckBox(parent) {}
    explicit TCheckBox(const QString& text, QWidget* parent = nullptr) : QCheckBox(text, parent) {}

    bool Checked() const { return isChecked(); }
};

// A radio button whose OnClick runs when its option becomes selected: chosen by the user, through
// host::guarded; selected by code (setChecked(true)), directly, its exception reaching the caller.
// Of the options of one container, Tab stops only at the chosen one.
class PLA90100WIDGETS_EXPORT TRadioButton : public QRadioButton {
    Q_OBJECT
public:
    explicit TRadioButton(QWidget* parent = nullptr);
    explicit TRadioButton(const QString& text, QWidget* parent = nullptr);

    std::function<void(QObject*)> OnClick;

    bool Checked() const { return isChecked(); }
    // Hides QAbstractButton's: see OnClick.
    void setChecked(bool checked);

private:
    void connectToggled();
    void updateTabStops();

    host::EventRelay m_relay;
};
