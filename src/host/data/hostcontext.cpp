/*
 * Finds the host context in force and gives out its environment, database module, code pictures
 * and presenters, making each on first request and keeping it afterwards. A lookup goes from a
 * free function to HostContext::current(), then into that context's Private. Two process-wide
 * stores sit behind this: the list of scoped contexts, whose last entry wins, and the default
 * presenter makers, which have to be set before the presenter they make is first asked for. The
 * environment is the root of the rest: pictures and the context's own database are built from it,
 * so replacing it drops both.
 */
#include "host/data/hostcontext.h"

#include "host/data/dbgeral.h"
#include "host/data/defaultpresenters.h"
#include "host/data/env.h"
#include "host/data/presenters.h"

#include <QCoreApplication>
#include <QDebug>
#include <QPointer>

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

namespace host {

namespace {

// The presenters of a context where neither an installed one nor a default maker is there: no
// window opens.
class LoggedErrors final : public ErrorPresenter {
public:
    void showError(const QString& text) override { qWarning().noquote() << text; }
};
class NoBusyIndicator final : public BusyPresenter {
public:
    void show(QWidget* /*form*/, int /*kind*/, const QString& /*text*/) override {}
    void hide() override {}
};
class NoSearchList final : public SearchListPresenter {
public:
    // -1 stands for a cancelled list, row 0 being a valid pick.
    int pick(const SearchListRequest& /*request*/) override { return -1; }
};
class NoLookupList final : public LookupListPresenter {
public:
    bool choose(const LookupListRequest& /*request*/, LookupListModel& /*model*/) override {
        return false;
    }
};
class NoReportWindows final : public ReportPresenter {
public:
    void preview(QWidget* /*parent*/, const QString& /*title*/, ReportPages& /*pages*/) override {}
    bool choosePrinter(QWidget* /*parent*/, QPrinter& /*printer*/) override { return false; }
    QString chooseSaveFile(QWidget* /*parent*/, const QString& /*title*/,
                           const QString& /*suggestedName*/) override {
        return {};
    }
    void beginProgress(QWidget* /*parent*/, const QString& /*text*/) override {}
    bool progress(int /*done*/, int /*total*/) override { return true; }
    void endProgress() override {}
};

// A function-local static exists from the first call on, so makers can be set while other static
// objects are still being initialised.
DefaultPresenters& defaultPresenters() {
    static DefaultPresenters makers;
    return makers;
}

// One presenter of the context: the one installed, else the default, made on first use.
template <typename P, typename WithoutWindow>
class PresenterSlot {
public:
    using Factory = std::unique_ptr<P> (*)();
    explicit PresenterSlot(Factory DefaultPresenters::*maker) : m_maker(maker) {}

    P& get() {
        // An installed presenter only hides the default. Once made, the default stays in
        // m_default, so install(nullptr) brings back the same object, and makers set later no
        // longer affect this slot.
        if (m_installed != nullptr) {
            return *m_installed;
        }
        if (!m_default) {
            const Factory make = defaultPresenters().*m_maker;
            m_default = make != nullptr ? make() : std::make_unique<WithoutWindow>();
        }
        return *m_default;
    }
    // Returns the former pointer, null if none was installed; handing that back to install
    // restores the earlier state, which is what ScopedPresenter relies on.
    P* install(P* presenter) { return std::exchange(m_installed, presenter); }

private:
    Factory DefaultPresenters::*m_maker;
    P* m_installed = nullptr;
    std::unique_ptr<P> m_default;
};

std::vector<HostContext*>& scopedContexts() {
    static std::vector<HostContext*> contexts;
    return contexts;
}

}  // namespace

void setDefaultPresenters(const DefaultPresenters& makers) {
    defaultPresenters() = makers;
}

struct HostContext::Private {
    std::optional<HostEnvironment> environment;
    // Each picture is held by pointer, so a TDBPicture* given out stays put while other kinds are
    // added.
    std::map<int, std::unique_ptr<TDBPicture>> pictures;
    dtmDBGeral* database = nullptr;  // set by setDatabase, not owned
    // Declared after the presenters: a module closing may still report through them.
    PresenterSlot<ErrorPresenter, LoggedErrors> errors{&DefaultPresenters::error};
    PresenterSlot<BusyPresenter, NoBusyIndicator> busy{&DefaultPresenters::busy};
    PresenterSlot<SearchListPresenter, NoSearchList> searchList{&DefaultPresenters::searchList};
    PresenterSlot<LookupListPresenter, NoLookupList> lookupList{&DefaultPresenters::lookupList};
    PresenterSlot<ReportPresenter, NoReportWindows> report{&DefaultPresenters::report};
    std::unique_ptr<dtmDBGeral> ownDatabase;
};

HostContext::HostContext(QObject* parent) : QObject(parent), d(std::make_unique<Private>()) {}

// Defined here, where Private is complete, as unique_ptr needs that to delete it.
HostContext::~HostContext() = default;

HostContext& HostContext::current() {
    if (!scopedContexts().empty()) {
        return *scopedContexts().back();
    }
    // QPointer turns null when the application object deletes its child, so a later application
    // object in the same process gets a new context rather than a dangling one.
    static QPointer<HostContext> application;
    if (application) {
        return *application;
    }
    if (QCoreApplication* app = QCoreApplication::instance()) {
        // A child of the application object: it goes with the application, after the post
        // routines (the package's instance) and while Qt's database registry is still there.
        application = new HostContext(app);
        application->setObjectName(QStringLiteral("hostContext"));
        return *application;
    }
    static HostContext withoutApplication;  // a program that never made an application object
    return withoutApplication;
}

const HostEnvironment& HostContext::environment() {
    if (!d->environment) {
        d->environment = HostEnvironment::fromDefaultSources();
    }
    return *d->environment;
}

void HostContext::setEnvironment(const HostEnvironment& environment) {
    d->environment = environment;
    // The pictures and the own module came from the former settings. Clearing deletes the
    // pictures, so pointers from picture() end here; a module given by setDatabase stays in force.
    d->pictures.clear();
    d->ownDatabase.reset();
}

TDBPicture* HostContext::picture(int kind) {
    auto it = d->pictures.find(kind);
    if (it == d->pictures.end()) {
        const auto& pictures = environment().pictures;
        QVector<int> levels;
        // A kind outside the list still gets an object, with no levels, and is cached too: with 5
        // pictures, kinds 0 to 4 take their lengths from the list, while kind 7 or -1 gets none.
        if (kind >= 0 && kind < pictures.size()) {
            levels = pictures[kind].levelLengths;
        }
        it = d->pictures.emplace(kind, std::make_unique<TDBPicture>(levels)).first;
    }
    return it->second.get();
}

dtmDBGeral& HostContext::database() {
    if (d->database != nullptr) {
        return *d->database;
    }
    if (!d->ownDatabase) {
        d->ownDatabase = std::make_unique<dtmDBGeral>(dtmDBGeral::settingsFor(environment()));
    }
    return *d->ownDatabase;
}

void HostContext::setDatabase(dtmDBGeral* module) {
    // Setting a module leaves an own one already opened in place behind it; here only nullptr
    // destroys that.
    d->database = module;
    if (module == nullptr) {
        d->ownDatabase.reset();  // the next use reads the settings again
    }
}

ErrorPresenter& HostContext::errorPresenter() {
    return d->errors.get();
}
BusyPresenter& HostContext::busyPresenter() {
    return d->busy.get();
}
SearchListPresenter& HostContext::searchListPresenter() {
    return d->searchList.get();
}
LookupListPresenter& HostContext::lookupListPresenter() {
    return d->lookupList.get();
}
ReportPresenter& HostContext::reportPresenter() {
    return d->report.get();
}

ErrorPresenter* HostContext::install(ErrorPresenter* presenter) {
    return d->errors.install(presenter);
}
BusyPresenter* HostContext::install(BusyPresenter* presenter) {
    return d->busy.install(presenter);
}
SearchListPresenter* HostContext::install(SearchListPresenter* presenter) {
    return d->searchList.install(presenter);
}
LookupListPresenter* HostContext::install(LookupListPresenter* presenter) {
    return d->lookupList.install(presenter);
}
ReportPresenter* HostContext::install(ReportPresenter* presenter) {
    return d->report.install(presenter);
}

ScopedHostContext::ScopedHostContext() : m_context(std::make_unique<HostContext>()) {
    scopedContexts().push_back(m_context.get());
}

ScopedHostContext::~ScopedHostContext() {
    auto& contexts = scopedContexts();
    // Removes by value rather than popping the back, so scopes ended out of order take out just
    // their own entry. With A then B alive, ending A first leaves B current. The entry goes before
    // m_context is destroyed, since members die after this body.
    contexts.erase(std::remove(contexts.begin(), contexts.end(), m_context.get()), contexts.end());
}

ErrorPresenter& errorPresenter() {
    return HostContext::current().errorPresenter();
}
BusyPresenter& busyPresenter() {
    return HostContext::current().busyPresenter();
}
SearchListPresenter& searchListPresenter() {
    return HostContext::current().searchListPresenter();
}
LookupListPresenter& lookupListPresenter() {
    return HostContext::current().lookupListPresenter();
}
ReportPresenter& reportPresenter() {
    return HostContext::current().reportPresenter();
}

}  // namespace host
