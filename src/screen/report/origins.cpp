// Origin options: the three check boxes become the one-letter origin texts of the report.

#include "screen/frmrelpratoequi.h"

void TfrmRelPratoEqui::Verifica_IdEquiPrato() {
    ask([this] { m_model.Verifica_IdEquiPrato(); });
}
