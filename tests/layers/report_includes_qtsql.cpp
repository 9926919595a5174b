// Must not compile: the report engine reads no SQL; it is given rows.
#include <QSqlQuery>
