// The composition of the widget framework: where it puts its Qt presenters and the general
// database module in as the defaults of every host context. It runs as the library loads, before
// a program or a package asks a context for either, so the rooms below never name a widget and
// the context never names the module.

#include "host/data/dbgeral.h"
#include "host/data/hostdefaults.h"
#include "host/widgets/core/qtpresenters.h"

namespace {

const bool g_composed = [] {
    host::setHostDefaults({
        .error = &host::makeQtErrorPresenter,
        .busy = &host::makeQtBusyPresenter,
        .searchList = &host::makeQtSearchListPresenter,
        .lookupList = &host::makeQtLookupListPresenter,
        .report = &host::makeQtReportPresenter,
        .database = &dtmDBGeral::make,
    });
    return true;
}();

}  // namespace
