// Origin options: the three check boxes become the one-letter origin texts of the report.

#include "host/data/utilities.h"
#include "host/widgets/controls/checks.h"
#include "host/widgets/controls/edits.h"
#include "screen/frmrelpratoequi.h"

void TfrmRelPratoEqui::Verifica_IdEquiPrato() {
    QString origin;
    if (chbPadrao->isChecked()) {
        origin = QStringLiteral("P");
        stIdPadrao = QStringLiteral("P");
    } else {
        origin = QStringLiteral("X");
        stIdPadrao.clear();
    }
    if (chbLocal->isChecked()) {
        origin += QLatin1Char('F');
        stIdLocal = QStringLiteral("F");
        stIdPorServico = QStringLiteral("S");
    } else {
        origin += QLatin1Char('X');
        stIdLocal.clear();
        stIdPorServico.clear();
    }
    origin += chbPorServico->isChecked() ? QLatin1Char('S') : QLatin1Char('X');
    if (!chbLocal->isChecked()) {
        stIdPorServico = chbPorServico->isChecked() ? QStringLiteral("S") : QString();
    }
    if (origin == QStringLiteral("XXX")) {
        host::setFocusFromCode(chbPadrao);
        MensErro(msgPadrao->Msg(QStringLiteral("OPCAO_N_INF")), true);
    }
}
