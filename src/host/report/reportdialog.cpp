#include "host/core/errors.h"
#include "host/report/dadosgerrel.h"

TReportDesignerDialog::TReportDesignerDialog(QObject* parent) : QObject(parent) {}

TReportDesignerDialog::~TReportDesignerDialog() = default;

void TReportDesignerDialog::setDefinition(std::shared_ptr<const TReportDefinition> definition) {
    m_definition = std::move(definition);
}

void TReportDesignerDialog::Execute(ReportOutput output, QWidget* window) {
    Q_UNUSED(output);
    Q_UNUSED(window);
    if (!m_definition) {
        throw HostError(QStringLiteral("Nenhum relatório foi escolhido."));
    }
    TReportParams params(m_definition->parameters);
    bool flag = true;
    if (BeforeGetQueryParams) {
        BeforeGetQueryParams(params, flag);
    }
    throw HostError(QStringLiteral("A saída de relatórios ainda não está disponível."));
}

void TReportDesignerDialog::SaveToFile(const QString& path, QWidget* window) {
    Q_UNUSED(path);
    Q_UNUSED(window);
    throw HostError(QStringLiteral("A saída de relatórios ainda não está disponível."));
}
