#include "host/widgets/core/widgetutilities.h"

#include <QVariant>
#include <QWidget>

void SetChildEnabled(QWidget* container, bool enabled) {
    if (container == nullptr) {
        return;
    }
    // Direct children only, as the toolkit's control list; a nested container's contents follow it.
    const auto children = container->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* child : children) {
        if (enabled && child->property(kKeepDisabledProperty).toBool()) {
            continue;  // display-only boxes stay disabled
        }
        child->setEnabled(enabled);
    }
}
