#include "host/data/hostcontext.h"
#include "host/report/reportlayout.h"
#include "host/widgets/report/reportpresenter.h"
#include "host/widgets/report/reportpreview.h"
#include "support/presenter_doubles.h"
#include "support/recording_presenters.h"
#include "support/report_fixture.h"

#include <QAbstractProxyModel>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLocale>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <vector>

namespace {

using reporttest::equivalenceReport;
using reporttest::wrappingFixture;

// What a page shows: each item's kind and lines.
QStringList pageTexts(const report::PageModel& pages, int page) {
    QStringList texts;
    for (const report::PageItem& item : pages.items(page)) {
        texts << QString::number(item.kind) + QLatin1Char(':') + item.lines.join(QLatin1Char('|'));
    }
    return texts;
}

// The pages of a page model that finds one page a slice; records what each paint drew.
class SteppedPages final : public host::ReportPages {
public:
    explicit SteppedPages(const report::ReportData& data) : m_model(data) {}

    struct Painted {
        int page;
        bool complete;  // the count was known
        QStringList texts;
    };

    bool grow() override {
        m_model.layOutNext(true);
        return !m_model.complete();
    }
    bool complete() const override { return m_model.complete(); }
    int pageCount() const override { return m_model.pageCount(); }
    QString status() const override {
        return m_model.complete() ? QString() : QStringLiteral("Montando as páginas...");
    }
    QSizeF pageSize() const override { return m_model.pageSize(); }
    void paint(QPainter& painter, int page) const override {
        painted.push_back({page, m_model.complete(), pageTexts(m_model, page)});
        m_model.paint(painter, page);
    }
    bool print(QWidget*, QPrinter&) override {
        ++printed;
        return true;
    }
    void save(QWidget*) override { ++saved; }

    mutable std::vector<Painted> painted;
    int printed = 0;
    int saved = 0;

private:
    report::PageModel m_model;
};

class ReportPreview : public ::testing::Test {
protected:
    void SetUp() override {
        dialog.show();
        dialog.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    }

    // Runs the event loop until the last page is known.
    void finish() {
        QSignalSpy done(&dialog, &host::ReportPreviewDialog::pagesComplete);
        while (!pages.complete()) {
            ASSERT_TRUE(done.wait());
        }
        QApplication::processEvents();
    }

    QString counter() const {
        return dialog.findChild<QLabel*>(QStringLiteral("reportPreviewCounter"))->text();
    }

    const TReportDefinition definition = equivalenceReport();
    const report::ReportData data = wrappingFixture(definition, 90);
    const report::PageModel whole{data, nullptr};
    SteppedPages pages{data};
    host::ReportPreviewDialog dialog{pages, QStringLiteral("Pratos equivalentes")};
};

// The first page shows while the rest is still being laid out, without its count; once the
// count is known it is painted again with it, as the model laid out at once has it, and the
// counter names the report's page count.
TEST_F(ReportPreview, ShowsTheFirstPageBeforePaginationEndsAndItsCountOnceKnown) {
    ASSERT_GT(whole.pageCount(), 5);
    while (pages.painted.empty() && !pages.complete()) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    ASSERT_FALSE(pages.painted.empty());
    EXPECT_EQ(pages.painted.front().page, 0);
    EXPECT_FALSE(pages.painted.front().complete) << "page 1 waited for the whole pagination";
    EXPECT_FALSE(pages.painted.front().texts.join(' ').contains(QStringLiteral("Página")));

    ASSERT_NO_FATAL_FAILURE(finish());
    EXPECT_EQ(counter(), QStringLiteral("Página 1 de %1").arg(whole.pageCount()));
    const auto last = std::find_if(pages.painted.rbegin(), pages.painted.rend(),
                                   [](const SteppedPages::Painted& p) { return p.page == 0; });
    ASSERT_NE(last, pages.painted.rend());
    EXPECT_TRUE(last->complete) << "page 1 not painted again once the count was known";
    EXPECT_EQ(last->texts, pageTexts(whole, 0));
}

// Closed while the pages grow, the preview stops growing them.
TEST_F(ReportPreview, ClosingStopsTheGrowth) {
    while (pages.painted.empty() && !pages.complete()) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    ASSERT_FALSE(pages.complete());
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
    const int found = pages.pageCount();
    for (int i = 0; i < 20; ++i) {
        QApplication::processEvents();
    }
    EXPECT_EQ(pages.pageCount(), found);
}

// Page keys move from page to page and show the page reached, painted as the model paints it;
// zoom keys zoom and Ctrl+0 fits the width again.
TEST_F(ReportPreview, KeysMoveBetweenPagesAndZoom) {
    ASSERT_NO_FATAL_FAILURE(finish());
    const int lastPage = whole.pageCount() - 1;
    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int page;  // where it leads
    };
    const Step steps[] = {
        {Qt::Key_PageDown, Qt::NoModifier, 1},        {Qt::Key_PageDown, Qt::NoModifier, 2},
        {Qt::Key_PageUp, Qt::NoModifier, 1},          {Qt::Key_End, Qt::NoModifier, lastPage},
        {Qt::Key_PageDown, Qt::NoModifier, lastPage}, {Qt::Key_Home, Qt::NoModifier, 0},
        {Qt::Key_PageUp, Qt::NoModifier, 0},          {Qt::Key_End, Qt::ControlModifier, lastPage},
        {Qt::Key_Home, Qt::ControlModifier, 0},
    };
    auto* view = dialog.findChild<QAbstractScrollArea*>(QStringLiteral("reportPreviewPages"));
    ASSERT_NE(view, nullptr);
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message()
                     << QKeySequence(step.key | step.modifiers).toString().toStdString()
                     << " to page " << step.page + 1);
        pages.painted.clear();
        QTest::keyClick(view, step.key, step.modifiers);
        QApplication::processEvents();
        EXPECT_EQ(dialog.currentPage(), step.page);
        EXPECT_EQ(counter(),
                  QStringLiteral("Página %1 de %2").arg(step.page + 1).arg(whole.pageCount()));
        // A screen reader names the page shown.
        EXPECT_EQ(QAccessible::queryAccessibleInterface(view)->text(QAccessible::Name),
                  QStringLiteral("Página do relatório: ") + counter());
        // The page reached is in view: painted now, or its picture kept from before.
        QSignalSpy shown(&dialog, &host::ReportPreviewDialog::pagePainted);
        view->viewport()->repaint();
        EXPECT_TRUE(shown.contains(QVariantList{step.page}));
        for (const SteppedPages::Painted& p : pages.painted) {
            EXPECT_EQ(p.texts, pageTexts(whole, p.page)) << "page " << p.page + 1;
        }
    }

    ASSERT_TRUE(dialog.fitsWidth());
    const qreal fitted = dialog.zoom();
    QTest::keyClick(view, Qt::Key_Plus, Qt::ControlModifier);
    EXPECT_GT(dialog.zoom(), fitted);
    EXPECT_FALSE(dialog.fitsWidth());
    QTest::keyClick(view, Qt::Key_Minus, Qt::ControlModifier);
    QTest::keyClick(view, Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_LT(dialog.zoom(), fitted);
    QTest::keyClick(view, Qt::Key_0, Qt::ControlModifier);
    EXPECT_TRUE(dialog.fitsWidth());
    EXPECT_DOUBLE_EQ(dialog.zoom(), fitted);
}

// Ctrl+P asks for the printer and prints the pages on it; Ctrl+S saves them.
TEST_F(ReportPreview, CtrlPPrintsAndCtrlSSaves) {
    testsupport::PresenterScope presenters;
    testsupport::ScriptedReportPresenter windows;
    auto* view = dialog.findChild<QAbstractScrollArea*>(QStringLiteral("reportPreviewPages"));
    ASSERT_NE(view, nullptr);
    QTest::keyClick(view, Qt::Key_P, Qt::ControlModifier);
    EXPECT_EQ(windows.calls, QStringList{QStringLiteral("choosePrinter")});
    EXPECT_EQ(pages.printed, 1);
    windows.acceptPrinter = false;
    QTest::keyClick(view, Qt::Key_P, Qt::ControlModifier);
    EXPECT_EQ(pages.printed, 1) << "printed with the printer dialog cancelled";
    QTest::keyClick(view, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(pages.saved, 1);
    EXPECT_TRUE(presenters.errors.shown.isEmpty());
}

// The save dialog says what it does, and it is Qt's own, in Portuguese, whatever the locale.
TEST(ReportSaveDialog, IsTitledSalvarComoAndSpeaksPortuguese) {
    testsupport::PresenterScope presenters;
    host::HostContext::current().install(static_cast<host::ReportPresenter*>(nullptr));
    QString title;
    QLocale locale;
    bool native = true;
    QStringList columns;
    QTemporaryDir folder;
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("pasta")));
    {
        QFile pdf(folder.filePath(QStringLiteral("a.pdf")));
        ASSERT_TRUE(pdf.open(QIODevice::WriteOnly));
        pdf.write(QByteArray(2048, 'x'));
    }
    // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks): Qt owns the slot object
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        const auto closing = qScopeGuard([dialog] { dialog->reject(); });
        title = dialog->windowTitle();
        locale = dialog->locale();
        native = !dialog->testOption(QFileDialog::DontUseNativeDialog);
        // The list's columns in pt-BR: a folder's type, a file's type and size.
        auto* files = dialog->findChild<QFileSystemModel*>();
        ASSERT_NE(files, nullptr);
        QSignalSpy loaded(files, &QFileSystemModel::directoryLoaded);
        dialog->setDirectory(folder.path());
        while (files->rowCount(files->index(folder.path())) < 2 && loaded.wait(10000)) {
        }
        auto shown = [&](const QString& name, int column) {
            const QModelIndex source = files->index(folder.filePath(name), column);
            const QAbstractProxyModel* proxy = dialog->proxyModel();
            return (proxy != nullptr ? proxy->mapFromSource(source) : source).data().toString();
        };
        columns = {shown(QStringLiteral("pasta"), 2), shown(QStringLiteral("a.pdf"), 2),
                   shown(QStringLiteral("a.pdf"), 1)};
    });
    const QString chosen = host::reportPresenter().chooseSaveFile(nullptr, QStringLiteral("Pratos"),
                                                                  QStringLiteral("pratos.pdf"));
    EXPECT_TRUE(chosen.isEmpty());
    EXPECT_EQ(title, QStringLiteral("Salvar como"));
    EXPECT_EQ(locale, QLocale(QLocale::Portuguese, QLocale::Brazil));
    EXPECT_FALSE(native);
    EXPECT_EQ(columns,
              (QStringList{QStringLiteral("Pasta"), QStringLiteral("Arquivo PDF"),
                           QLocale(QLocale::Portuguese, QLocale::Brazil).formattedDataSize(2048)}));
}

}  // namespace
