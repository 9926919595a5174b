#pragma once

// A created screen over a scripted application server and a small SQLite dish table, for the
// report run: parameter assembly and the release of the selection list.

#include "host/data/dbgeral.h"
#include "host/data/env.h"
#include "host/data/hostcontext.h"
#include "host/data/netconnection.h"
#include "screen/frmrelpratoequi.h"
#include "screen/screen_controls.h"
#include "support/presenter_doubles.h"
#include "support/recording_presenters.h"
#include "support/scripted_server.h"

#include <QPrinter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace reportrun {

// The seven parameters the screen knows, as the equivalence report declares them.
QStringList allParameters();

class ReportRunFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    virtual bool singleBranch() const { return false; }

    // Kind 0 of the dish code: the levels of the worked example (1, 2 and 3 characters).
    void setDishLevels(const QVector<int>& levels);
    // Runs the handler as the report dialog raises it, with these declared parameters.
    TReportParams runParams(const QStringList& declared = allParameters());
    // A report definition of the screen's code in the temporary folder, chosen on the screen;
    // `table` is the table its query reads (a missing one makes the output fail).
    void useDefinition(const QString& table = QStringLiteral("PRATO"));
    // Methods called since the last clear, with their arguments: "Method(a,b)".
    QStringList recorded() const;

    host::ScopedHostContext context;  // first: the rest is installed into it
    QTemporaryDir dir;
    testsupport::ScriptedServer server;
    testsupport::PresenterScope presenters;
    testsupport::ScriptedReportPresenter reports;
    std::unique_ptr<dtmDBGeral> database;
    std::unique_ptr<TfrmRelPratoEqui> screen;
    std::unique_ptr<screentest::ScreenControls> ui;  // the screen's controls, by name
    int nextList = 41;
};

}  // namespace reportrun
