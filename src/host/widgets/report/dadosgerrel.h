#pragma once

#include "pla90100widgets_export.h"

// Contract of the base report screen (implementation in dadosgerrel.cpp and the report engine).

#include "host/data/messages.h"
#include "host/report/reportdefinition.h"

#include <QDateTime>
#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class dtmDBGeral;

class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QToolButton;

enum class TCloseAction { caNone, caHide, caFree, caMinimize };

// The report's named query parameters, each with a settable text value.
class PLA90100WIDGETS_EXPORT TReportParams {
public:
    struct Param {
        QString name;
        QString value;
        bool assigned = false;
    };
    explicit TReportParams(const QStringList& names = {});
    bool contains(const QString& name) const;  // exact name
    // Sets the text value; throws HostError for a name the report does not declare.
    void setValue(const QString& name, const QString& value);
    QString value(const QString& name) const;
    bool isAssigned(const QString& name) const;
    const std::vector<Param>& params() const { return m_params; }

    // What the run was asked for, in words, for the report's header block ("Origens",
    // "Padrão, Local"); the screen adds it with the parameters.
    void describe(const QString& label, const QString& value);
    // A line whose value is read from the report's database when the report runs (after the
    // parameters, before the report's query), e.g. the names of a stored selection list.
    using Lookup = std::function<QString(dtmDBGeral& database)>;
    void describe(const QString& label, Lookup lookup);
    // The lines, lookups run on `database`.
    std::vector<std::pair<QString, QString>> description(dtmDBGeral& database) const;

private:
    std::vector<Param> m_params;
    std::vector<std::pair<QString, Lookup>> m_description;
};

// True when the report's parameter list holds a parameter of that name (at most 255 characters).
PLA90100WIDGETS_EXPORT bool ExistParam(const TReportParams& params, const QString& name);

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
    // Saves to `path` without asking (PDF, CSV or HTML by the ending).
    void SaveToFile(const QString& path, QWidget* window);

private:
    std::shared_ptr<const TReportDefinition> m_definition;
    dtmDBGeral* m_database = nullptr;
    std::optional<QDateTime> m_when;
};

// The base report screen: report choice, running and output. Screens derive from it, extend the
// handlers below (calling the base first) and add their own controls to grbDadosRel.
class PLA90100WIDGETS_EXPORT TfrmDadosGerRel : public QDialog {
    Q_OBJECT
public:
    // `reportCode` selects the report definitions listed ("Pla901").
    TfrmDadosGerRel(QWidget* owner, const QString& screenCode, const QString& reportCode);
    ~TfrmDadosGerRel() override;

    // Runs FormCreate once; the creator calls it right after construction. Exceptions pass on.
    void create();

    // Handlers the screen extends; each extension runs the base first.
    virtual void FormCreate(QObject* sender);
    virtual void FormClose(QObject* sender, TCloseAction& action);
    virtual void sbtPreviewClick(QObject* sender);
    virtual void sbtPrintClick(QObject* sender);
    virtual void sbtSalvarComoClick(QObject* sender);

    const QString& reportCode() const { return m_reportCode; }

    // Reads the definitions of the report code from the report directory into cbbReportNames
    // (busy text VD_TRAD); shows Arq_Rel_Err when there is none and names every broken one.
    void loadReportNames();
    // The report directory: [Reports] Directory of the settings, else <data dir>/reports.
    QString reportDirectory() const;
    void setReportDirectory(const QString& directory) { m_reportDirectory = directory; }
    // The definition chosen in cbbReportNames; null when none.
    std::shared_ptr<const TReportDefinition> chosenDefinition() const;

    // Inherited controls and components, named as the layout names them.
    QLabel* lblCodTela = nullptr;
    QGroupBox* grbDadosRel = nullptr;
    QFrame* bvlSeparator = nullptr;
    QFrame* panRelat = nullptr;
    QComboBox* cbbReportNames = nullptr;
    QFrame* panMenu = nullptr;
    QLabel* lblCodRel = nullptr;
    QToolButton* sbtPreview = nullptr;
    QToolButton* sbtPrint = nullptr;
    QToolButton* sbtSalvarComo = nullptr;
    TMessages* msgPadrao = nullptr;
    TReportDesignerDialog* rpddPadrao = nullptr;

protected:
    void done(int result) override;  // runs FormClose
    void closeEvent(QCloseEvent* event) override;
    // The base part of the three output handlers.
    void runOutput(ReportOutput output);

private:
    void updateOutputButtons();

    QString m_reportCode;
    QString m_reportDirectory;  // empty: from the settings
    std::vector<std::shared_ptr<const TReportDefinition>> m_definitions;
    bool m_created = false;
    bool m_closing = false;
};
