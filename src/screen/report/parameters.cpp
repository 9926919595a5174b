// Report parameter assembly: the rules check every choice again, create the selection list on
// the application server and fill the report's named parameters.

#include "host/widgets/report/reportparams.h"
#include "screen/frmrelpratoequi.h"

namespace {

// The report dialog's parameter list as the rules fill it.
class DialogParameters final : public rules::ReportParameters {
public:
    explicit DialogParameters(TReportParams& params) : m_params(params) {}
    bool declares(const QString& name) const override { return ExistParam(m_params, name); }
    void set(const QString& name, const QString& value) override { m_params.setValue(name, value); }
    void describe(const QString& label, const QString& value) override {
        m_params.describe(label, value);
    }
    void describe(const QString& label, Lookup lookup) override {
        m_params.describe(label, std::move(lookup));
    }

private:
    TReportParams& m_params;
};

}  // namespace

void TfrmRelPratoEqui::rpddPadraoBeforeGetQueryParams(TReportParams& params, bool& /*flag*/) {
    DialogParameters parameters(params);
    ask([this, &parameters] { m_model.assemble(parameters); });
}
