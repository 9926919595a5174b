/*
 * Defines the exported pointer to the screen, null at load.
 */
#include "screen/frmrelpratoequi.h"

extern "C" {
__attribute__((visibility("default"))) TfrmRelPratoEqui* frmRelPratoEqui = nullptr;
}
