// Must not compile: the report engine opens no window (no QtWidgets).
#include <QWidget>
