#pragma once

#include "pla90100widgets_export.h"

// Contract of the base report screen (implementation in dadosgerrel.cpp and the report engine).

#include "host/data/messages.h"
#include "host/report/reportdefinition.h"
#include "host/widgets/report/reportdialog.h"
#include "host/widgets/report/reportparams.h"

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
