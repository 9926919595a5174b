#include "host/widgets/controls/checks.h"

TRadioButton::TRadioButton(QWidget* parent) : QRadioButton(parent) {
    connectToggled();
}

TRadioButton::TRadioButton(const QString& text, QWidget* parent) : QRadioButton(text, parent) {
    connectToggled();
}

void TRadioButton::connectToggled() {
    connect(this, &QAbstractButton::toggled, this, [this](bool checked) {
        if (checked && OnClick) {
            m_relay.raise([this] { OnClick(this); });
        }
    });
}

void TRadioButton::setChecked(bool checked) {
    m_relay.fromCode([&] { QRadioButton::setChecked(checked); });
}
