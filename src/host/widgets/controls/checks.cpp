/*
 * Runs OnClick when an option becomes checked and keeps the tab stops of its container in step.
 * Both hang on Qt's toggled signal, so a choice by the user and one by code take the same path,
 * told apart by the relay.
 */
#include "host/widgets/controls/checks.h"

#include <algorithm>

TRadioButton::TRadioButton(QWidget* parent) : QRadioButton(parent) {
    connectToggled();
}

TRadioButton::TRadioButton(const QString& text, QWidget* parent) : QRadioButton(text, parent) {
    connectToggled();
}

void TRadioButton::connectToggled() {
    connect(this, &QAbstractButton::toggled, this, [this](bool checked) {
        updateTabStops();
        // The option losing its check toggles too, and must not run OnClick.
        if (checked && OnClick) {
            m_relay.raise([this] { OnClick(this); });
        }
    });
}

void TRadioButton::updateTabStops() {
    // Tab enters a set of options on the one chosen; the arrows still move between them (Qt
    // moves between auto-exclusive buttons whatever their focus policy).
    QWidget* container = parentWidget();
    if (container == nullptr || !autoExclusive()) {
        return;
    }
    const QList<TRadioButton*> options =
        container->findChildren<TRadioButton*>(QString(), Qt::FindDirectChildrenOnly);
    // With none chosen, every option stays a tab stop, or Tab could not enter the set.
    const bool anyChosen = std::any_of(options.begin(), options.end(), [](TRadioButton* option) {
        return option->autoExclusive() && option->isChecked();
    });
    for (TRadioButton* option : options) {
        if (option->autoExclusive()) {
            option->setFocusPolicy(!anyChosen || option->isChecked() ? Qt::StrongFocus
                                                                     : Qt::ClickFocus);
        }
    }
}

void TRadioButton::setChecked(bool checked) {
    m_relay.fromCode([&] { QRadioButton::setChecked(checked); });
}
