#pragma once

#include "pla90100widgets_export.h"

// The base report screen's report dialog (rpddPadrao): runs a report definition for one output.

#include "host/report/reportdefinition.h"
#include "host/widgets/report/reportparams.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class dtmDBGeral;
class QWidget;

enum class ReportOutput { Preview, Print, Save };

// The base screen's report dialog: runs the chosen report definition for one output.
class PLA90100WIDGETS_EXPORT TReportDesignerDialog : public QObject {
    Q_OBJECT
public:
    explicit TReportDesignerDialog(QObject* parent = nullptr);
    ~TReportDesignerDialog() override;

    // Raised once per output before the parameters are read; an abort there ends the output.
    std::function<void(TReportParams& params, bool& flag)> BeforeGetQueryParams;
    std::function<void(QObject* sender)> QRPAfterPreview;
    std::function<void(QObject* sender)> QRPAfterPrint;

    // The definition the outputs run; none until one is chosen.
    void setDefinition(std::shared_ptr<const TReportDefinition> definition);
    const TReportDefinition* definition() const { return m_definition.get(); }

    // The database the query runs on; dtmDBGeral::instance() when none is given.
    void setDatabase(dtmDBGeral* database) { m_database = database; }
    dtmDBGeral& database() const;
    // The date printed on the report; the time of the output when none is given.
    void setReportDateTime(std::optional<QDateTime> when) { m_when = std::move(when); }

    // Runs one output of the definition: parameters, query, layout, then the output itself.
    // A cancelled dialog or progress ends normally; an abort or a failure passes on and leaves
    // no file behind. `window` parents the presenters' windows.
    void Execute(ReportOutput output, QWidget* window);
    // Saves to `path` without asking, in the format its ending names (outputformats.h).
    void SaveToFile(const QString& path, QWidget* window);

private:
    std::shared_ptr<const TReportDefinition> m_definition;
    dtmDBGeral* m_database = nullptr;
    std::optional<QDateTime> m_when;
};
