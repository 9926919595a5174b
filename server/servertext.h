#pragma once

#include <QCoreApplication>

namespace server {

// The server's texts for its operator (help, start-up errors, log lines), translated by the
// catalogues of server/translations: Portuguese under a pt_BR locale, English otherwise.
class ServerText {
    Q_DECLARE_TR_FUNCTIONS(ServerText)
};

// Installs the catalogue of the system's locale (and Qt's own, for the option parser's texts).
void installServerTranslations();

}  // namespace server
