// Must not compile: the screen's rules link no QtWidgets.
#include <QWidget>
