// Must not compile: the data library draws nothing (no QtGui).
#include <QPainter>
