#include "host/data/presenters.h"

#include "host/data/hostcontext.h"
#include "host/widgets/core/qtpresenters.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QVBoxLayout>

namespace host {

namespace {

class QtErrorPresenter final : public ErrorPresenter {
public:
    void showError(const QString& text) override {
        QMessageBox box(QMessageBox::Critical, QApplication::applicationDisplayName(), text,
                        QMessageBox::Ok, QApplication::activeWindow());
        box.setObjectName(QStringLiteral("errorMessageBox"));
        // Return and Esc both acknowledge it.
        box.setDefaultButton(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Ok);
        box.exec();
    }
};

// An overlay over the form with the busy text; painted at once since the caller blocks next.
class QtBusyPresenter final : public BusyPresenter {
public:
    void show(QWidget* form, int kind, const QString& text) override {
        hide();
        QWidget* target = form != nullptr ? form : QApplication::activeWindow();
        if (target == nullptr || !target->isVisible()) {
            return;  // a form not shown yet (work done while it is created) shows nothing
        }
        auto* overlay = new QFrame(target);  // owned by the form; deleted by hide()
        overlay->setObjectName(QStringLiteral("busyOverlay"));
        overlay->setProperty("busyKind", kind);
        overlay->setFrameShape(QFrame::Box);
        overlay->setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(overlay);
        auto* label = new QLabel(text, overlay);
        label->setObjectName(QStringLiteral("busyText"));
        label->setAlignment(Qt::AlignCenter);
        layout->addWidget(label);
        overlay->adjustSize();
        const QSize size(qMax(overlay->width() + 40, 240), qMax(overlay->height() + 20, 60));
        overlay->setGeometry(QRect(
            QPoint((target->width() - size.width()) / 2, (target->height() - size.height()) / 2),
            size));
        overlay->show();
        overlay->raise();
        overlay->repaint();
        m_overlay = overlay;
    }

    void hide() override {
        if (m_overlay) {
            delete m_overlay.data();
        }
    }

private:
    QPointer<QFrame> m_overlay;
};

}  // namespace

std::unique_ptr<ErrorPresenter> makeQtErrorPresenter() {
    return std::make_unique<QtErrorPresenter>();
}

std::unique_ptr<BusyPresenter> makeQtBusyPresenter() {
    return std::make_unique<QtBusyPresenter>();
}

}  // namespace host
