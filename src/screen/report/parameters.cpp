// Report parameter assembly: the rules check every choice again, create the selection list on
// the application server and fill the report's named parameters.

#include "rules/parameters.h"
#include "host/widgets/report/reportparams.h"
#include "screen/frmrelpratoequi.h"

void TfrmRelPratoEqui::rpddPadraoBeforeGetQueryParams(ReportParams& params, bool& /*flag*/) {
    rules::ParametersOf<ReportParams> parameters(params);
    ask([this, &parameters] { m_model.assemble(parameters); });
}
