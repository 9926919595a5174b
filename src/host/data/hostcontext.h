#pragma once

#include "pla90100data_export.h"

#include <QObject>

#include <memory>
#include <utility>

class HostEnvironment;
class TDBPicture;
class dtmDBGeral;

namespace host {

class BusyPresenter;
class ErrorPresenter;
class LookupListPresenter;
class ReportPresenter;
class SearchListPresenter;

// What the framework's code asks its host for: the environment, the general database module and
// the presenters. The application object owns the one in force (created on first use as its
// child); the free functions (WebURL(), MensErro, dtmDBGeral::instance(), ...) read it. A test or
// a batch run puts its own in force with ScopedHostContext, or one presenter with
// ScopedPresenter, and nothing is left to reset afterwards.
class PLA90100DATA_EXPORT HostContext : public QObject {
public:
    explicit HostContext(QObject* parent = nullptr);
    ~HostContext() override;
    HostContext(const HostContext&) = delete;
    HostContext& operator=(const HostContext&) = delete;

    // The innermost ScopedHostContext alive, else the application's.
    static HostContext& current();

    // Read from the host's sources on first use (HostEnvironment::fromDefaultSources).
    const HostEnvironment& environment();
    // Also lets go of the database module opened from the former settings.
    void setEnvironment(const HostEnvironment& environment);
    // Level structure of a code kind, valid until the environment changes.
    TDBPicture* picture(int kind);

    // The module given by setDatabase, else the context's own, opened from the settings file of
    // the environment on first use.
    dtmDBGeral& database();
    // A module the caller keeps alive; nullptr goes back to (a fresh) own one.
    void setDatabase(dtmDBGeral* module);

    // The presenter installed, else the framework's Qt one.
    ErrorPresenter& errorPresenter();
    BusyPresenter& busyPresenter();
    SearchListPresenter& searchListPresenter();
    LookupListPresenter& lookupListPresenter();
    ReportPresenter& reportPresenter();
    // Installs a presenter the caller keeps alive (nullptr: the Qt one); returns the one replaced.
    ErrorPresenter* install(ErrorPresenter* presenter);
    BusyPresenter* install(BusyPresenter* presenter);
    SearchListPresenter* install(SearchListPresenter* presenter);
    LookupListPresenter* install(LookupListPresenter* presenter);
    ReportPresenter* install(ReportPresenter* presenter);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// A fresh context in force for the lifetime of the object; the one before comes back after.
class PLA90100DATA_EXPORT ScopedHostContext {
public:
    ScopedHostContext();
    ~ScopedHostContext();
    ScopedHostContext(const ScopedHostContext&) = delete;
    ScopedHostContext& operator=(const ScopedHostContext&) = delete;

    HostContext& operator*() const { return *m_context; }
    HostContext* operator->() const { return m_context.get(); }

private:
    std::unique_ptr<HostContext> m_context;
};

// Installs a presenter into a context (the one in force by default) for the lifetime of the
// object, putting back the one it replaced.
template <typename P>
class ScopedPresenter {
public:
    explicit ScopedPresenter(P& presenter, HostContext& context = HostContext::current())
        : m_context(context), m_previous(context.install(&presenter)) {}
    ~ScopedPresenter() { m_context.install(m_previous); }
    ScopedPresenter(const ScopedPresenter&) = delete;
    ScopedPresenter& operator=(const ScopedPresenter&) = delete;

private:
    HostContext& m_context;
    decltype(std::declval<HostContext&>().install(std::declval<P*>())) m_previous;
};

}  // namespace host
