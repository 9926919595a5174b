// The screen's message catalogue: the rules' own, every text the screen's logic shows, by key.

#include "rules/catalogue.h"
#include "screen/frmrelpratoequi.h"

QStringList relPratoEquiCatalogue() {
    return rules::catalogue();
}
