#pragma once

#include "host/data/env.h"
#include "host/data/hostcontext.h"
#include "host/widgets/controls/btnpesquisa.h"
#include "host/widgets/controls/checks.h"
#include "host/widgets/controls/edits.h"
#include "screen/frmrelpratoequi.h"
#include "screen_controls.h"
#include "support/recording_presenters.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>

// A created and shown screen with recording presenters and the demo code pictures. Nothing
// listens on the application server's port, so the connection stays closed.
class ScreenFixture : public ::testing::Test {
protected:
    void SetUp() override {
        HostEnvironment env;
        env.webUrl = QStringLiteral("127.0.0.1");
        env.webPort = 9;
        env.filiProc = QStringLiteral("0001");
        env.operador = QStringLiteral("DEMO");
        env.moduFili = singleBranch();
        env.pictures = {{QStringLiteral("9999999;0; "), {2, 2, 3}},
                        {QStringLiteral("9999999;0; "), {7}}};
        context->setEnvironment(env);
        screen = std::make_unique<TfrmRelPratoEqui>(nullptr);
        screen->create();
        ui = std::make_unique<screentest::ScreenControls>(*screen);
        screen->show();
        presenters.errors.shown
            .clear();  // what creation reported (report definitions) is not under test
        QApplication::setActiveWindow(screen.get());
    }
    void TearDown() override { screen.reset(); }
    virtual bool singleBranch() const { return false; }

    host::ScopedHostContext context;  // first: the rest is installed into it
    testsupport::PresenterScope presenters;
    std::unique_ptr<TfrmRelPratoEqui> screen;
    std::unique_ptr<screentest::ScreenControls> ui;  // the screen's controls, by name
};
