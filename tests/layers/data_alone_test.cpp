// The data library in a program without the widget framework: nothing sets the Qt presenters or
// the database module, so a context opens no window and says plainly that it has no module.

#include "host/data/dbgeral.h"
#include "host/data/errors.h"
#include "host/data/hostcontext.h"
#include "host/data/presenters.h"
#include "host/data/utilities.h"

#include <QCoreApplication>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

QStringList g_logged;

void keep(QtMsgType /*type*/, const QMessageLogContext& /*context*/, const QString& text) {
    g_logged.append(text);
}

}  // namespace

TEST(DataLibraryAlone, AContextOpensNoWindowAndHasNoDatabaseModule) {
    host::ScopedHostContext context;
    g_logged.clear();
    const QtMessageHandler before = qInstallMessageHandler(&keep);
    MensErro(QStringLiteral("Informe o grupo."), false);
    EXPECT_THROW(MensErro(QStringLiteral("Informe a filial."), true), EAbort);
    qInstallMessageHandler(before);
    EXPECT_EQ(g_logged, (QStringList{QStringLiteral("Informe o grupo."),
                                     QStringLiteral("Informe a filial.")}));

    EXPECT_EQ(host::searchListPresenter().pick({}), -1);
    EXPECT_TRUE(host::reportPresenter()
                    .chooseSaveFile(nullptr, QStringLiteral("Salvar"), QStringLiteral("pratos.pdf"))
                    .isEmpty());
    try {
        dtmDBGeral::instance();
        ADD_FAILURE() << "a module without a maker";
    } catch (const HostError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Este programa não tem módulo de banco de dados."));
    }
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
